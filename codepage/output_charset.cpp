/*
 * Works out how a terminal's character set writes a character, and prepares the bytes for all 256
 * PC codes in advance. A set starts out as UTF-8; for another codeset, forCodeset() asks iconv
 * what each byte from 0xA0 up stands for and keeps the answers in upper_. has(), byteOf() and
 * append() decide from utf8_ and upper_ alone. fillPcGlyphs() goes through append(), so it must
 * run again after either of them changes.
 */
#include "codepage/output_charset.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cctype>

#include "codepage/cp437.h"

namespace quillmar {

namespace {

// Row by row, 16 codes a row: letters lose their accents, lines become - = | +, shades . : #.
constexpr char NearestAsciiTable[] =
    " oo*****#o#oodd*"
    "><|!PS_|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    ".:#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++\0_[]\""
    "asGpSsutFOOd8fen"
    "=+><()/~o..vn2? ";
// 256 codes and the closing null. The count catches a row with a character too few or too many;
// the "\0" inside the table is the entry for code 0xDB, the full block.
static_assert(sizeof NearestAsciiTable == 257);

// Compares without case, hyphens and underscores, so "utf8", "UTF-8" and "utf_8" all match. The
// cast to unsigned char is needed because toupper is undefined for negative values.
bool namesUtf8(std::string_view codeset) {
    std::string name;
    for (char c : codeset) {
        if (c != '-' && c != '_') {
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return name == "UTF8";
}

// An iconv conversion descriptor, closed with its owner.
class Conversion {
  public:
    Conversion(const char* to, const char* from) : handle_(::iconv_open(to, from)) {}
    ~Conversion() {
        if (valid()) {
            ::iconv_close(handle_);
        }
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    // The one character that this single byte converts to, U+0000 where it is not one whole
    // character.
    char32_t characterOf(std::uint8_t byte) {
        ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
        char in = static_cast<char>(byte);
        // Room for two characters, so that a byte which converts to two is noticed: one character
        // leaves 4 of the 8 bytes, two leave none and the byte is refused. The lead byte of a
        // longer sequence fails as incomplete input.
        char32_t out[2] = {};
        char* inPointer = &in;
        auto* outPointer = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        if (::iconv(handle_, &inPointer, &inLeft, &outPointer, &outLeft) ==
                static_cast<std::size_t>(-1) ||
            inLeft != 0 || outLeft != sizeof out - sizeof(char32_t)) {
            return 0;
        }
        return out[0];
    }

  private:
    iconv_t handle_;
};

bool isPrintableAscii(char32_t c) {
    return c >= 0x20 && c < 0x7F;
}

}  // namespace

char nearestAscii(std::uint8_t code) {
    return NearestAsciiTable[code];
}

OutputCharset::OutputCharset() {
    fillPcGlyphs();
}

OutputCharset OutputCharset::forCodeset(std::string_view codeset) {
    OutputCharset set;
    if (namesUtf8(codeset)) {
        return set;
    }
    set.utf8_ = false;
    const std::string name(codeset);
    // The byte order is named so that the output can be read as char32_t directly, and so that
    // iconv puts no byte order mark in front, which would count as a character.
    Conversion toUnicode(std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE",
                         name.c_str());
    // For a name iconv does not know, upper_ stays all zero and only ASCII is left.
    if (toUnicode.valid()) {
        for (int byte = FirstUpperByte; byte < 256; ++byte) {
            const char32_t c = toUnicode.characterOf(static_cast<std::uint8_t>(byte));
            // A byte that stands for an ASCII character or a control would shift the set.
            set.upper_[static_cast<std::size_t>(byte - FirstUpperByte)] = c >= 0xA0 ? c : 0;
        }
    }
    // The constructor filled the glyphs for UTF-8; they are made again for this set.
    set.fillPcGlyphs();
    return set;
}

// Empty slots of upper_ hold 0, so without the first test a search for U+0000 would find one and
// return its byte. In ISO-8859-1, U+00E9 is found at index 0x49, which gives 0xA0 + 0x49 = 0xE9.
std::uint8_t OutputCharset::byteOf(char32_t c) const {
    if (c == 0) {
        return 0;
    }
    const auto found = std::find(upper_.begin(), upper_.end(), c);
    return found == upper_.end()
               ? 0
               : static_cast<std::uint8_t>(FirstUpperByte + (found - upper_.begin()));
}

bool OutputCharset::has(char32_t c) const {
    if (isPrintableAscii(c)) {
        return true;
    }
    if (utf8_) {
        // Not the C1 controls, surrogates or past the last code point.
        return c >= 0xA0 && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
    }
    return byteOf(c) != 0;
}

bool OutputCharset::append(std::string& out, char32_t c) const {
    if (!has(c)) {
        return false;
    }
    // ASCII takes the same path in every set, since its UTF-8 form is the single byte itself.
    if (utf8_ || isPrintableAscii(c)) {
        appendUtf8(out, c);
    } else {
        out.push_back(static_cast<char>(byteOf(c)));
    }
    return true;
}

// The test on the byte also guards the index, which would be negative below FirstUpperByte.
char32_t OutputCharset::characterOfByte(std::uint8_t byte) const {
    return utf8_ || byte < FirstUpperByte ? 0
                                          : upper_[static_cast<std::size_t>(byte - FirstUpperByte)];
}

void OutputCharset::fillPcGlyphs() {
    for (int code = 0; code < 256; ++code) {
        PcGlyph& glyph = pcGlyphs_[static_cast<std::size_t>(code)];
        // Cleared first because the table may hold the glyphs of an earlier fill.
        glyph = PcGlyph{};
        std::string bytes;
        if (!append(bytes, cp437ToUnicode(static_cast<std::uint8_t>(code)))) {
            const char nearest = nearestAscii(static_cast<std::uint8_t>(code));
            // '\0' marks the full block: it becomes a space with inverse set, so that the cell's
            // foreground colour fills it.
            glyph.inverse = nearest == '\0';
            bytes.assign(1, glyph.inverse ? ' ' : nearest);
        }
        // Fits the four bytes of the glyph: has() lets nothing past U+10FFFF through, and UTF-8
        // needs at most four bytes up to there.
        std::copy(bytes.begin(), bytes.end(), glyph.bytes.begin());
        glyph.length = static_cast<std::uint8_t>(bytes.size());
    }
}

}  // namespace quillmar
