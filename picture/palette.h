#pragma once
// The standard 16-colour palette in its default state.

#include <array>
#include <cstdint>

namespace quillmar {

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;

    bool operator==(const Rgb&) const = default;
};

inline constexpr std::array<Rgb, 16> StandardPalette = {{
    {0, 0, 0},        // 0 black
    {0, 0, 170},      // 1 blue
    {0, 170, 0},      // 2 green
    {0, 170, 170},    // 3 cyan
    {170, 0, 0},      // 4 red
    {170, 0, 170},    // 5 magenta
    {170, 85, 0},     // 6 brown
    {170, 170, 170},  // 7 light grey
    {85, 85, 85},     // 8 dark grey
    {85, 85, 255},    // 9 light blue
    {85, 255, 85},    // 10 light green
    {85, 255, 255},   // 11 light cyan
    {255, 85, 85},    // 12 light red
    {255, 85, 255},   // 13 light magenta
    {255, 255, 85},   // 14 yellow
    {255, 255, 255},  // 15 bright white
}};

inline constexpr const Rgb& paletteColour(std::uint8_t colour) {
    return StandardPalette[colour & 0x0f];
}

// As one 32-bit pixel, alpha opaque: 0xAARRGGBB.
inline constexpr std::uint32_t paletteArgb(std::uint8_t colour) {
    const Rgb& rgb = paletteColour(colour);
    return 0xff000000u | (std::uint32_t{rgb.red} << 16) | (std::uint32_t{rgb.green} << 8) |
           rgb.blue;
}

}  // namespace quillmar
