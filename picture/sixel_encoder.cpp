/*
 * Turns a picture of colour numbers into one sixel string: the size, the palette, then bands of
 * six rows from top to bottom. Within a band each colour present gets its own pass from the left
 * edge, setting only its own pixels, and equal neighbouring sixels are gathered into runs that
 * appendRun writes in the shorter form.
 */
#include "picture/sixel_encoder.h"

#include "picture/graphics_constants.h"
#include "picture/palette.h"

namespace quillmar {
namespace {

constexpr int BandHeight = 6;
constexpr char SixelBase = 0x3f;

void appendNumber(std::string& out, int value) {
    out += std::to_string(value);
}

int percent(std::uint8_t value) {
    // Rounds to the nearest percent: 170 gives 17127 / 255 = 67.
    return (value * 100 + 127) / 255;
}

void appendRun(std::string& out, char sixel, int count) {
    // Up to three repeats are no longer written out than as a count. A count of 0 writes nothing,
    // which happens when a pass starts with a sixel that is not empty.
    if (count > 3) {
        out += '!';
        appendNumber(out, count);
        out += sixel;
    } else {
        out.append(static_cast<std::size_t>(count), sixel);
    }
}

}  // namespace

void encodeSixel(const std::uint8_t* picture, int width, int height, std::string& out) {
    // Aspect 1:1, and pixels not painted keep what was there (there are none).
    out += "\x1bP0;1;0q\"1;1;";
    appendNumber(out, width);
    out += ';';
    appendNumber(out, height);
    for (int colour = 0; colour < ColourCount; ++colour) {
        const Rgb& rgb = StandardPalette[static_cast<std::size_t>(colour)];
        out += '#';
        appendNumber(out, colour);
        out += ";2;";
        appendNumber(out, percent(rgb.red));
        out += ';';
        appendNumber(out, percent(rgb.green));
        out += ';';
        appendNumber(out, percent(rgb.blue));
    }

    for (int top = 0; top < height; top += BandHeight) {
        // A height of 118 leaves 4 rows for the last band, and no row beyond the picture is read.
        const int bandRows = height - top < BandHeight ? height - top : BandHeight;
        const std::uint8_t* band = picture + static_cast<std::ptrdiff_t>(top) * width;
        unsigned coloursPresent = 0;
        for (int i = 0; i < bandRows * width; ++i) {
            coloursPresent |= 1u << (band[i] & 0x0f);
        }
        bool firstColour = true;
        for (int colour = 0; colour < ColourCount; ++colour) {
            if ((coloursPresent & (1u << colour)) == 0) {
                continue;
            }
            if (!firstColour) {
                // Goes back to the left edge of the same band for the next colour.
                out += '$';
            }
            firstColour = false;
            out += '#';
            appendNumber(out, colour);
            char runSixel = SixelBase;
            int runLength = 0;
            for (int x = 0; x < width; ++x) {
                int bits = 0;
                for (int row = 0; row < bandRows; ++row) {
                    if (band[row * width + x] == colour) {
                        // The top row is bit 0: rows 0 and 2 give 5, and 0x3f + 5 is 'D'.
                        bits |= 1 << row;
                    }
                }
                const char sixel = static_cast<char>(SixelBase + bits);
                if (sixel != runSixel) {
                    appendRun(out, runSixel, runLength);
                    runSixel = sixel;
                    runLength = 0;
                }
                ++runLength;
            }
            if (runSixel != SixelBase) {  // an empty run at the end of the row says nothing
                appendRun(out, runSixel, runLength);
            }
        }
        // Moves down to the next band, but not after the last, where it would begin an empty one.
        if (top + BandHeight < height) {
            out += '-';
        }
    }
    out += "\x1b\\";
}

}  // namespace quillmar
