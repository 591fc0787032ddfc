#pragma once
// A picture in colour numbers of the palette, as it travels from what draws it to a display.

#include <cstdint>
#include <span>

namespace quillmar {

struct IndexedImage {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> pixels;  // row by row, width x height

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

}  // namespace quillmar
