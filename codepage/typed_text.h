#pragma once
// What the program makes of typed text: the bytes of a name, the bytes of a password, and the
// PC codes that show them. Typed text is UTF-8 on a UTF-8 terminal; bytes that are not UTF-8
// (a terminal in another character set) are taken one at a time, as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// The bytes of one UTF-8 character that starts with this byte: 1 for ASCII, 2 to 4 for a lead
// byte, 0 for a byte that starts no character (a continuation byte, C0, C1, F5 and above).
std::size_t utf8SequenceLength(std::uint8_t first);
// Whether byte can stand at position index (1 to 3) of a character that starts with first:
// overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
bool utf8Continues(std::uint8_t first, std::size_t index, std::uint8_t byte);

// The length of the first character of text: a whole UTF-8 character, or 1 for a byte that is
// not the start of one (it counts as a character of its own); 0 for empty text.
std::size_t characterLength(std::string_view text);
// The code point of one whole UTF-8 character, as characterLength cuts it out.
char32_t decodeCharacter(std::string_view character);

// A password character that the PC character set has gives its one PC byte (so a password
// typed on a PC keyboard keeps its bytes); one that it lacks gives its UTF-8 bytes, so that no
// character typed is lost; a byte that is not UTF-8 stays as it is.
// One character's bytes into a small fixed buffer (no copy of a secret on the heap); returns how
// many, 1 to 4.
std::size_t passwordBytesOf(std::string_view character, std::array<char, 4>& bytes);
void appendPasswordBytes(std::string& out, std::string_view character);

// Shown for a typed character that the PC character set lacks: the character is kept in the
// name, only its echo stands in for it.
inline constexpr std::uint8_t MissingGlyph = 0xFE;  // a small square
// The PC code that shows one typed character on the text screen.
std::uint8_t displayCode(std::string_view character);

}  // namespace quillmar
