#pragma once
// The PC character set (code page 437) on a Unicode terminal.

#include <cstdint>
#include <optional>
#include <string>

namespace quillmar {

// The glyph the PC shows for a code, control codes included (1 is a smiling face, 127 a house).
char32_t cp437ToUnicode(std::uint8_t code);

// The code of 128 to 255 that shows this character; none for characters outside the set and for
// the glyphs of the control codes, so that typing one of those never acts as a control key.
std::optional<std::uint8_t> unicodeToCp437(char32_t character);

void appendUtf8(std::string& out, char32_t character);

}  // namespace quillmar
