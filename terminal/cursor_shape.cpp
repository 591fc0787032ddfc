#include "terminal/cursor_shape.h"

#include "terminal/escape_parameters.h"

namespace quillmar {

namespace {

constexpr std::string_view ValidReport = "\x1bP1$r";
constexpr std::string_view ShapeEnd = " q\x1b\\";
constexpr int LargestShape = 6;

}  // namespace

std::optional<int> cursorShapeFrom(std::string_view replies) {
    for (std::size_t at = replies.find(ValidReport); at != std::string_view::npos;
         at = replies.find(ValidReport, at + 1)) {
        const std::string_view rest = replies.substr(at + ValidReport.size());
        const std::size_t end = rest.find(ShapeEnd);
        if (end == std::string_view::npos) {
            break;
        }
        const std::string_view number = rest.substr(0, end);
        if (number.find_first_not_of("0123456789") != std::string_view::npos || number.size() > 2) {
            continue;
        }
        // An empty number is the terminal's default, as DECSCUSR counts it.
        const int shape = number.empty() ? 0 : firstParameter(number);
        if (shape <= LargestShape) {
            return shape;
        }
    }
    return std::nullopt;
}

}  // namespace quillmar
