#pragma once
// The 8 x 8 bitmap font of the graphics screen: the printable ASCII characters 32 to 126.

#include <array>
#include <cstdint>

namespace quillmar {

inline constexpr int FirstGlyph = 32;
inline constexpr int LastGlyph = 126;

// Eight rows from the top; bit 7 of a row is its leftmost pixel.
using GlyphRows = std::array<std::uint8_t, 8>;

// The rows of a character; characters outside 32..126 are blank.
const GlyphRows& glyphRows(unsigned char character);
// The character drawn with these rows: a space for blank rows, 0 for rows of no character.
char characterOf(const GlyphRows& rows);

}  // namespace quillmar
