/*
 * Parses the data of one sixel image and paints it into a grid of colour register numbers.
 * decodeSixel cuts out the text between the introducer and the terminator and walks it with a
 * Reader, holding the pen as a column, a band of six rows and a current colour. paint stores
 * single pixels and enlarges the grid when the pen leaves it.
 */
#include "tests/support/sixel_decoder.h"

#include <algorithm>
#include <cctype>

namespace quillmar {
namespace {

struct Reader {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at >= text.size(); }
    char peek() const { return text[at]; }
    // Reads numbers separated by semicolons and stops at the first other character. An empty field
    // counts as 0, so "1;;3" gives 1, 0, 3, and the result has at least one element, which lets
    // callers take [0] unchecked.
    std::vector<int> numbers() {
        std::vector<int> result;
        while (true) {
            int value = 0;
            while (!done() && std::isdigit(static_cast<unsigned char>(peek()))) {
                value = value * 10 + (peek() - '0');
                ++at;
            }
            result.push_back(value);
            if (done() || peek() != ';') {
                return result;
            }
            ++at;
        }
    }
};

void paint(SixelImage& image, int x, int y, std::uint8_t colour) {
    if (x >= image.width || y >= image.height) {
        const int width = std::max(image.width, x + 1);
        const int height = std::max(image.height, y + 1);
        std::vector<std::uint8_t> grown(static_cast<std::size_t>(width * height), Unpainted);
        for (int row = 0; row < image.height; ++row) {
            // Pixels are stored row by row, so a new width moves the start of each row and the old
            // rows are copied one at a time.
            std::copy_n(image.pixels.begin() + row * image.width, image.width,
                        grown.begin() + row * width);
        }
        image.pixels = std::move(grown);
        image.width = width;
        image.height = height;
    }
    image.pixels[static_cast<std::size_t>(y * image.width + x)] = colour;
}

}  // namespace

bool decodeSixel(std::string_view bytes, SixelImage& image) {
    image = SixelImage{};
    std::size_t start = bytes.find("\x1bP");
    if (start == std::string_view::npos) {
        return false;
    }
    const std::size_t introducer = bytes.find('q', start);
    const std::size_t end = bytes.find("\x1b\\", start);
    if (introducer == std::string_view::npos || end == std::string_view::npos || end < introducer) {
        return false;
    }
    Reader reader{bytes.substr(introducer + 1, end - introducer - 1)};

    int x = 0;
    int band = 0;
    std::uint8_t colour = 0;
    while (!reader.done()) {
        const char c = reader.peek();
        ++reader.at;
        if (c == '"') {
            const std::vector<int> raster = reader.numbers();
            if (raster.size() == 4) {
                image.width = raster[2];
                image.height = raster[3];
                image.pixels.assign(static_cast<std::size_t>(image.width * image.height),
                                    Unpainted);
            }
        } else if (c == '#') {
            const std::vector<int> colourSpec = reader.numbers();
            if (colourSpec[0] < 0 || colourSpec[0] > 255) {
                return false;
            }
            colour = static_cast<std::uint8_t>(colourSpec[0]);
            // One number only selects a register; five also define it: "#1;2;100;0;0" sets
            // register 1 to full red, the 2 meaning RGB percentages.
            if (colourSpec.size() == 5) {
                if (colourSpec[1] != 2) {
                    return false;
                }
                image.registers[colour] = {colourSpec[2], colourSpec[3], colourSpec[4]};
                image.defined[colour] = true;
            }
        } else if (c == '!' || (c >= 0x3f && c <= 0x7e)) {
            // A repeat such as "!5~" draws the character after the number five times; a plain
            // character counts once.
            int count = 1;
            char sixel = c;
            if (c == '!') {
                count = reader.numbers()[0];
                if (reader.done()) {
                    return false;
                }
                sixel = reader.peek();
                ++reader.at;
                if (sixel < 0x3f || sixel > 0x7e) {
                    return false;
                }
            }
            // The low bit is the top row of the band: '@' (0x40) gives 1, the top pixel alone, and
            // '~' (0x7e) gives 63, all six.
            const int bits = sixel - 0x3f;
            // The column advances for clear bits too, so '?' skips a column and leaves its pixels
            // as they were.
            for (int i = 0; i < count; ++i, ++x) {
                for (int row = 0; row < 6; ++row) {
                    if ((bits & (1 << row)) != 0) {
                        paint(image, x, band * 6 + row, colour);
                    }
                }
            }
        } else if (c == '$') {
            // Back to the left edge of the same band, where another colour can be laid over the
            // columns already drawn.
            x = 0;
        } else if (c == '-') {
            x = 0;
            ++band;
        } else if (c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

}  // namespace quillmar
