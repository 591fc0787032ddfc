#include "codepage/output_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

// What each character set writes for the PC characters the screen shows: the glyph itself where
// the set has it as one byte outside the C1 range, else the nearest ASCII character, and for the
// full block a blank in the block's colour.
TEST(OutputCharset, EachSetWritesOnlyWhatItCanShow) {
    struct Case {
        const char* codeset;
        std::uint8_t code;
        std::string bytes;
        bool inverse = false;
    };
    const Case cases[] = {
        {"UTF-8", 219, "\xe2\x96\x88"},
        {"utf8", 196, "\xe2\x94\x80"},
        {"UTF-8", 255, "\xc2\xa0"},
        {"ANSI_X3.4-1968", 219, " ", true},
        {"ANSI_X3.4-1968", 130, "e"},  // é
        {"ANSI_X3.4-1968", 196, "-"},
        {"ANSI_X3.4-1968", 205, "="},
        {"ANSI_X3.4-1968", 218, "+"},  // ┌
        {"ANSI_X3.4-1968", 254, "?"},  // the mark of a character the screen lacks
        {"ANSI_X3.4-1968", 255, " "},
        {"ANSI_X3.4-1968", 'A', "A"},
        {"ISO-8859-1", 130, "\xe9"},
        {"ISO-8859-1", 225, "\xdf"},  // ß
        {"ISO-8859-1", 219, " ", true},
        {"ISO-8859-1", 196, "-"},
        {"ISO-8859-15", 155, "\xa2"},  // ¢
        {"CP1252", 130, "\xe9"},
        // KOI8-R has the block and the single line only as C1 bytes: not written.
        {"KOI8-R", 219, " ", true},
        {"KOI8-R", 196, "-"},
        {"KOI8-R", 205, "\xa0"},  // ═
        {"KOI8-R", 130, "e"},
        // A set of several bytes a character (and double-width glyphs): ASCII only.
        {"EUC-JP", 196, "-"},
        {"EUC-JP", 155, "c"},
        {"NO-SUCH-SET", 130, "e"},
        {"NO-SUCH-SET", 219, " ", true},
    };
    for (const auto& c : cases) {
        const OutputCharset set = OutputCharset::forCodeset(c.codeset);
        const PcGlyph& glyph = set.pcGlyph(c.code);
        EXPECT_EQ(glyph.text(), c.bytes) << c.codeset << ", PC code " << int{c.code};
        EXPECT_EQ(glyph.inverse, c.inverse) << c.codeset << ", PC code " << int{c.code};
    }
}

TEST(OutputCharset, NoSetButUtf8WritesAByteOfTheC1RangeOrAnyGlyphOfSeveralBytes) {
    for (const char* codeset : {"ANSI_X3.4-1968", "ISO-8859-1", "ISO-8859-15", "CP1252", "KOI8-R",
                                "CP866", "EUC-JP", "GB18030", "SHIFT_JIS"}) {
        const OutputCharset set = OutputCharset::forCodeset(codeset);
        EXPECT_FALSE(set.isUtf8());
        for (int code = 0; code < 256; ++code) {
            const std::string_view text = set.pcGlyph(static_cast<std::uint8_t>(code)).text();
            ASSERT_EQ(text.size(), 1u) << codeset << ", PC code " << code;
            const auto byte = static_cast<unsigned char>(text[0]);
            EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0)
                << codeset << ", PC code " << code << ": byte " << int{byte};
        }
    }
}

// The cell display asks about symbols the PC set lacks too: the eighth blocks, the euro sign.
TEST(OutputCharset, AnyCharacterIsWrittenOnlyWhereTheSetHasIt) {
    const OutputCharset utf8 = OutputCharset::forCodeset("UTF-8");
    const OutputCharset latin9 = OutputCharset::forCodeset("ISO-8859-15");
    const OutputCharset ascii = OutputCharset::forCodeset("ANSI_X3.4-1968");
    std::string out;
    EXPECT_TRUE(utf8.append(out, U'\u258F'));
    EXPECT_TRUE(latin9.append(out, U'\u20AC'));
    EXPECT_FALSE(latin9.append(out, U'\u2580'));
    EXPECT_FALSE(ascii.append(out, U'\u00E9'));
    EXPECT_TRUE(ascii.append(out, U'x'));
    EXPECT_FALSE(utf8.has(U'\u0085'));  // a C1 control, in any set
    EXPECT_EQ(out, "\xe2\x96\x8f\xa4x");
    EXPECT_EQ(latin9.characterOfByte(0xA4), U'\u20AC');
    EXPECT_EQ(utf8.characterOfByte(0xA4), U'\0');
}

}  // namespace
}  // namespace quillmar
