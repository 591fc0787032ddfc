#pragma once
// Pictures of colour numbers as sixel images with the standard 16-colour palette.

#include <cstdint>
#include <string>

namespace quillmar {

// Appends the picture (width x height colour numbers 0..15, row by row) as one sixel image.
// Every pixel is painted, black included, so the terminal's own background never shows through.
void encodeSixel(const std::uint8_t* picture, int width, int height, std::string& out);

}  // namespace quillmar
