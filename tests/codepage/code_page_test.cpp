// The PC character set on a Unicode terminal, and the bytes that typed names and passwords give.
#include <gtest/gtest.h>

#include <string>

#include "codepage/cp437.h"
#include "codepage/typed_text.h"
#include "tests/support/typed_text.h"

namespace quillmar {
namespace {

using testing::displayText;
using testing::passwordBytes;

TEST(CodePage, GlyphsGoOutAsUtf8AndTypingThemGivesTheCodeBack) {
    // Codes below 32 and code 127 have glyphs too, so 13 goes out as a note and not as a carriage
    // return; 0 goes out as a plain blank.
    const std::pair<std::uint8_t, std::string> glyphs[] = {
        {'A', "A"},
        {219, "\xe2\x96\x88"},
        {1, "\xe2\x98\xba"},
        {127, "\xe2\x8c\x82"},
        {130, "\xc3\xa9"},
        {196, "\xe2\x94\x80"},
        {0, " "},
        {255, "\xc2\xa0"},
        {224, "\xce\xb1"},
        {13, "\xe2\x99\xaa"},
    };
    for (const auto& [code, utf8] : glyphs) {
        std::string out;
        appendUtf8(out, cp437ToUnicode(code));
        EXPECT_EQ(out, utf8) << int{code};
    }
    // Every code above 127 shows a glyph of its own, and typing that glyph gives the code back.
    for (int code = 128; code < 256; ++code) {
        // Lower codes stay out of this loop because they need not come back: the smiling face of
        // code 1 keeps its UTF-8 bytes in the password table below. The counter is an int since a
        // std::uint8_t would wrap from 255 to 0 and never end the loop.
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<std::uint8_t>(code))), code);
    }
}

TEST(TypedText, CharactersAreWholeUtf8SequencesOrSingleBytes) {
    struct Case {
        std::string text;
        std::size_t length;
        const char* what;
    };
    // A malformed start counts as one byte, so a caller stepping by the length still moves on and
    // takes up the next byte afresh: in E2 82 z the z is not swallowed. Only empty text gives 0.
    // The rows sit on the limits: F4 8F BF BF is U+10FFFF, while F4 90 80 80 would be 0x110000; E0
    // 9F BF would be U+07FF, which fits in two bytes.
    const Case cases[] = {
        {"a\xc3\xa9", 1, "ASCII"},
        {"\xc3\xa9z", 2, "two bytes"},
        {"\xe2\x82\xac", 3, "three bytes"},
        {"\xf0\x9f\x98\x80", 4, "four bytes"},
        {"\xf4\x8f\xbf\xbf", 4, "the last code point"},
        {"\xc0\x80", 1, "overlong two bytes"},
        {"\xc1\xbf", 1, "overlong two bytes, C1"},
        {"\xe0\x9f\xbf", 1, "overlong three bytes"},
        {"\xf0\x8f\xbf\xbf", 1, "overlong four bytes"},
        {"\xed\xa0\x80", 1, "a surrogate"},
        {"\xf4\x90\x80\x80", 1, "past U+10FFFF"},
        {"\xf5\x80\x80\x80", 1, "F5"},
        {"\xe2\x82", 1, "cut short"},
        {"\xe2\x82z", 1, "broken by ASCII"},
        {"\x80\x80", 1, "a continuation byte alone"},
        {"\xe9t\xe9", 1, "Latin-1"},
        {"", 0, "nothing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterLength(c.text), c.length) << c.what;
    }
    // The payload bits join up as 0x2000 + 0x80 + 0x2C = 0x20AC.
    EXPECT_EQ(decodeCharacter("\xe2\x82\xac"), U'\u20ac');
    EXPECT_EQ(decodeCharacter("\xf0\x9f\x98\x80"), U'\U0001f600');
    // A byte that starts no valid sequence decodes to the code point of the same number.
    EXPECT_EQ(decodeCharacter("\xe9"), U'\u00e9');
}

TEST(TypedText, PasswordCharactersGiveTheirPcByteOrElseTheirUtf8Bytes) {
    struct Case {
        std::string typed;
        std::string bytes;
        const char* what;
    };
    // These bytes are the password itself, so a change in any row would change what an already
    // chosen password yields. The literals before "42" are split because a hex escape takes in
    // every hex digit that follows it.
    const Case cases[] = {
        {"Secret 1!", "Secret 1!", "ASCII as it is"},
        {"caf\xc3\xa9", "caf\x82", "\u00e9 is PC 130"},
        {"\xc3\xbc", "\x81", "\u00fc is PC 129"},
        {"\xe2\x96\x88\xc2\xa0", "\xdb\xff", "a block and the no-break space"},
        {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xacx",
         "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xacx", "\u20ac has no PC byte"},
        {"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"
         "42",
         "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"
         "42",
         "Cyrillic"},
        // The glyphs of the control codes are no way to type a control code.
        {"\xe2\x98\xba", "\xe2\x98\xba", "a smiling face"},
        {"\t\x1b", "\t\x1b", "control codes"},
        {"\xe9t\xe9", "\xe9t\xe9", "Latin-1 bytes as they are"},
        {"\xe2\x82z", "\xe2\x82z", "a broken sequence as it is"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "outside the first plane"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(passwordBytes(c.typed), c.bytes) << c.what;
    }
    // Characters without a PC byte no longer vanish, so such passwords differ from what is left.
    EXPECT_NE(passwordBytes("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xacx"), "x");
    // The two characters differ only in their last UTF-8 byte; a shared substitute byte would make
    // the two passwords equal.
    EXPECT_NE(passwordBytes("\xe2\x82\xac"), passwordBytes("\xe2\x82\xa0"));
}

TEST(TypedText, NamesKeepTheTypedBytesAndShowThroughTheCodePage) {
    struct Case {
        std::string typed;
        std::string shown;
        const char* what;
    };
    // Unlike a password, a shown name may lose information: a character without a PC code becomes
    // the single byte FE (254), however many bytes it was typed with. Invalid bytes pass through
    // unchanged.
    const Case cases[] = {
        {"caf\xc3\xa9.txt", "caf\x82.txt", "\u00e9"},
        {"\xc3\xbc.qm", "\x81.qm", "\u00fc"},
        {"a\xe2\x82\xac"
         "b",
         "a\xfe"
         "b",
         "\u20ac stands in as a square"},
        {"\xe9t\xe9", "\xe9t\xe9", "Latin-1 bytes"},
        {"\xf0\x9f\x98\x80!", "\xfe!", "one square for a four-byte character"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayText(c.typed), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace quillmar
