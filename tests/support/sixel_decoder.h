#pragma once
// Reads a sixel image back into colour numbers, to check what the program showed.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillmar {

inline constexpr std::uint8_t Unpainted = 0xff;

struct SixelPercent {
    int red = 0;
    int green = 0;
    int blue = 0;

    bool operator==(const SixelPercent&) const = default;
};

struct SixelImage {
    int width = 0;  // from the raster attributes, grown to what was painted
    int height = 0;
    std::vector<std::uint8_t> pixels;  // colour register per pixel, Unpainted where none
    std::array<SixelPercent, 256> registers{};
    std::array<bool, 256> defined{};

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The first sixel image in bytes (from its ESC P ... q to ESC \); false when there is none or
// it is malformed. Only RGB colour definitions are understood.
bool decodeSixel(std::string_view bytes, SixelImage& image);

}  // namespace quillmar
