/*
 * Resizes the top rows of the framebuffer into the caller's vector. scalePicture takes a fast path
 * when both directions grow by the same whole factor; otherwise span works out, once per column
 * and once per row, which source pixels a result pixel covers, and the highest colour number among
 * them wins.
 */
#include "picture/picture_scaler.h"

#include <algorithm>

#include "picture/graphics_constants.h"

namespace quillmar {
namespace {

// The first and one past the last screen pixel that result pixel i of n covers.
struct Span {
    int first;
    int end;
};

// Going from 640 to 400, pixel 0 covers column 0 and pixel 1 covers columns 1 and 2, with no gap
// between them. When enlarging, first and end can coincide, so the end is raised to take in one
// pixel.
Span span(int i, int n, int screen) {
    const int first = static_cast<int>(static_cast<long long>(i) * screen / n);
    const int end = static_cast<int>(static_cast<long long>(i + 1) * screen / n);
    return {first, std::max(end, first + 1)};
}

}  // namespace

void scalePicture(const std::uint8_t* framebuffer, int sourceRows, int width, int height,
                  std::vector<std::uint8_t>& picture) {
    picture.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const int scale = width / ScreenWidth;
    // Comparing the products turns away a remainder: width 1300 gives scale 2, but 1280 is not the
    // width.
    if (scale >= 1 && width == ScreenWidth * scale && height == sourceRows * scale) {
        // A whole scale: each row widened once, then repeated.
        std::uint8_t* out = picture.data();
        for (int y = 0; y < sourceRows; ++y) {
            const std::uint8_t* line = framebuffer + y * ScreenWidth;
            std::uint8_t* first = out;
            for (int x = 0; x < ScreenWidth; ++x) {
                out = std::fill_n(out, scale, line[x]);
            }
            for (int copy = 1; copy < scale; ++copy) {
                out = std::copy_n(first, width, out);
            }
        }
        return;
    }
    std::vector<Span> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        columns[static_cast<std::size_t>(x)] = span(x, width, ScreenWidth);
    }
    std::uint8_t* out = picture.data();
    for (int y = 0; y < height; ++y) {
        const Span rows = span(y, height, sourceRows);
        for (const Span& across : columns) {
            std::uint8_t colour = 0;
            for (int sy = rows.first; sy < rows.end; ++sy) {
                const std::uint8_t* line = framebuffer + sy * ScreenWidth;
                for (int sx = across.first; sx < across.end; ++sx) {
                    colour = std::max(colour, line[sx]);
                }
            }
            *out++ = colour;
        }
    }
}

}  // namespace quillmar
