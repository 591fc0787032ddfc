#pragma once
// What a terminal's character set can show, named as the locale names it (nl_langinfo(CODESET)).
// UTF-8 shows every character. Any other set shows ASCII and the characters its single bytes
// 0xA0 to 0xFF stand for; never a byte of 0x80 to 0x9F, which an 8-bit terminal takes for a C1
// control, and never a character of several bytes or cells (double-width in East Asian sets).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// A PC code as a character set shows it: its own glyph where the set has it, else the nearest
// ASCII character; a full block that the set lacks is a blank in the cell's foreground colour.
struct PcGlyph {
    std::array<char, 4> bytes{};
    std::uint8_t length = 0;
    bool inverse = false;  // a blank whose background is the cell's foreground colour

    std::string_view text() const { return {bytes.data(), length}; }
};

class OutputCharset {
  public:
    // UTF-8.
    OutputCharset();
    // The set this codeset names ("UTF-8", "ANSI_X3.4-1968", "ISO-8859-1", "KOI8-R", ...); a name
    // the C library does not know shows ASCII only.
    static OutputCharset forCodeset(std::string_view codeset);

    bool isUtf8() const { return utf8_; }
    // Whether c can be written as itself, as one character cell.
    bool has(char32_t c) const;
    // Appends c as this set writes it; false, with nothing appended, where the set lacks it.
    bool append(std::string& out, char32_t c) const;
    // The character a byte of 0xA0 to 0xFF stands for in this set (U+0000 for none; a byte of
    // UTF-8 stands for none).
    char32_t characterOfByte(std::uint8_t byte) const;

    const PcGlyph& pcGlyph(std::uint8_t code) const { return pcGlyphs_[code]; }

  private:
    static constexpr int FirstUpperByte = 0xA0;
    void fillPcGlyphs();
    std::uint8_t byteOf(char32_t c) const;  // 0 for none

    bool utf8_ = true;
    std::array<char32_t, 256 - FirstUpperByte> upper_{};
    std::array<PcGlyph, 256> pcGlyphs_{};
};

// The nearest ASCII character to a PC code's glyph; '\0' for the full block, which has none.
char nearestAscii(std::uint8_t code);

}  // namespace quillmar
