/*
 * Cuts typed text into characters and maps them to PC codes, for storing as a password or for
 * display. characterLength() finds where the next character ends, checking it with
 * utf8SequenceLength() and utf8Continues(); the other functions take one such piece and do not
 * check it again. A byte that starts no well-formed sequence is a piece of its own, so malformed
 * input is carried along and not dropped.
 */
#include "codepage/typed_text.h"

#include <algorithm>

#include "codepage/cp437.h"

namespace quillmar {

namespace {

constexpr std::uint8_t FirstNonAscii = 0x80;

std::uint8_t byteAt(std::string_view text, std::size_t index) {
    return static_cast<std::uint8_t>(text[index]);
}

bool isContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// Gives 0 for a byte that cannot begin a character: continuation bytes, 0xC0 and 0xC1, which could
// only start overlong forms, and 0xF5 upwards, which would pass U+10FFFF.
std::size_t utf8SequenceLength(std::uint8_t first) {
    if (first < FirstNonAscii) {
        return 1;
    }
    if (first >= 0xC2 && first <= 0xDF) {
        return 2;
    }
    if (first >= 0xE0 && first <= 0xEF) {
        return 3;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        return 4;
    }
    return 0;
}

// index counts from the first byte, which is 0, so index 1 is the second byte.
bool utf8Continues(std::uint8_t first, std::size_t index, std::uint8_t byte) {
    if (!isContinuation(byte)) {
        return false;
    }
    if (index != 1) {
        return true;
    }
    // Only the second byte narrows the range, as the Unicode table of well-formed sequences has it.
    switch (first) {
        case 0xE0:
            return byte >= 0xA0;  // shorter forms are overlong
        case 0xED:
            return byte <= 0x9F;  // surrogates
        case 0xF0:
            return byte >= 0x90;  // overlong
        case 0xF4:
            return byte <= 0x8F;  // past U+10FFFF
        default:
            return true;
    }
}

// Returns 0 only for empty text, so a loop that removes this many bytes always ends. The bytes C3
// A9 give 2; C3 alone, or before a byte that does not continue it, gives 1.
std::size_t characterLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const std::uint8_t first = byteAt(text, 0);
    const std::size_t length = utf8SequenceLength(first);
    if (length <= 1 || length > text.size()) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!utf8Continues(first, i, byteAt(text, i))) {
            return 1;
        }
    }
    return length;
}

// Expects a piece measured by characterLength(). For C3 A9 the lead bits are 0x03, and (0x03 << 6)
// | 0x29 gives U+00E9. A single byte is returned as its own value, even from 0x80 up.
char32_t decodeCharacter(std::string_view character) {
    if (character.empty()) {
        return 0;
    }
    const std::uint8_t first = byteAt(character, 0);
    if (character.size() == 1) {
        return first;
    }
    const std::uint32_t leadBits = character.size() == 2   ? 0x1F
                                   : character.size() == 3 ? 0x0F
                                                           : 0x07;
    std::uint32_t point = first & leadBits;
    for (std::size_t i = 1; i < character.size(); ++i) {
        point = (point << 6) | (byteAt(character, i) & 0x3Fu);
    }
    return static_cast<char32_t>(point);
}

// A character in the code page becomes its one code; a single byte, or a character outside the
// code page, keeps its bytes as typed. The result is never longer than the input, and
// passwordOfLine() relies on that when it reserves its room.
std::size_t passwordBytesOf(std::string_view character, std::array<char, 4>& bytes) {
    if (character.size() > 1) {
        if (const auto code = unicodeToCp437(decodeCharacter(character))) {
            bytes[0] = static_cast<char>(*code);
            return 1;
        }
    }
    const std::size_t count = std::min(character.size(), bytes.size());
    std::copy_n(character.begin(), count, bytes.begin());
    return count;
}

void appendPasswordBytes(std::string& out, std::string_view character) {
    std::array<char, 4> bytes{};
    out.append(bytes.data(), passwordBytesOf(character, bytes));
}

// Unlike passwordBytesOf(), which keeps the bytes of a character outside the code page, this shows
// MissingGlyph for it, so distinct characters can look alike on screen.
std::uint8_t displayCode(std::string_view character) {
    if (character.size() == 1) {
        return byteAt(character, 0);
    }
    return unicodeToCp437(decodeCharacter(character)).value_or(MissingGlyph);
}

}  // namespace quillmar
