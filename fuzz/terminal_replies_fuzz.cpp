// The reader of the terminal's replies over arbitrary bytes, and the picture placed from what it
// read: any reply gives a picture that is on the screen and of a sane size, and a cursor shape
// that DECSCUSR knows or none.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "display/terminal_geometry.h"
#include "terminal/cursor_shape.h"
#include "terminal/escape_parameters.h"

namespace {

using namespace quillmar;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view replies(reinterpret_cast<const char*>(data), size);

    TerminalGeometry terminal;
    readTerminalReplies(replies, terminal);
    check(terminal.columns > 0 && terminal.rows > 0);
    for (const bool sixel : {true, false}) {
        const PictureFit fit = fitPicture(terminal, sixel);
        check(fit.width > 0 && fit.height > 0 && fit.column >= 1 && fit.row >= 1);
        check(fit.sourceRows > 0 && fit.sourceRows <= 480);
        // Within the largest sixel image, wherever a band of six rows fits in it.
        if (sixel && terminal.largestGraphicHeight >= 6) {
            check(fit.width <= terminal.largestGraphicWidth || fit.width == 1);
        }
    }

    if (const std::optional<int> shape = cursorShapeFrom(replies)) {
        check(*shape >= 0 && *shape <= 6);
    }

    std::size_t fields = 1;
    for (char c : replies) {
        fields += c == ';' ? 1 : 0;
    }
    const auto numbers = parameterNumbers(replies);
    check(numbers.size() == fields);
    for (int n : numbers) {
        check(n >= 0 && n <= LargestParameter);
    }
    check(firstParameter(replies) == numbers.front());
    return 0;
}
