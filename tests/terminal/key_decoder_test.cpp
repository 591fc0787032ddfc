/*
 * Feeds raw terminal bytes to the key decoder and checks the PC key codes, or the keys themselves,
 * that come out. A Collected sink takes in the keys and flattens them to codes through pcCodes.
 * decodeKeys sends a whole string at one moment and then lets the escape wait pass, while
 * decodeTimed gives each byte its own time. Time is an argument, so nothing here sleeps. The table
 * covers the byte sequences; the separate tests cover timing, clearing and kept replies, which
 * need a look at the decoder's own state.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace quillmar {
namespace {

using Codes = std::vector<std::uint8_t>;

// The keys as readKeyCode gives them, and the keys themselves.
struct Collected : KeySink {
    // One key can add several codes: an arrow adds 0 and its scan code, and \xe2\x82\xac adds its
    // three bytes, so the two lists differ in length.
    Codes codes;
    std::vector<TypedKey> keys;

    void put(const TypedKey& key) override {
        keys.push_back(key);
        std::array<std::uint8_t, 4> pc{};
        // pcCodes fills the front of pc and returns how many entries count. Only those are
        // appended, so the zero padding cannot be mistaken for the 0 that leads an extended key.
        const std::size_t n = pcCodes(key, pc);
        codes.insert(codes.end(), pc.begin(), pc.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void clear() {
        codes.clear();
        keys.clear();
    }
};

// Bytes arriving together, then a long enough quiet for anything unfinished to be given up.
Collected decodeKeys(const std::string& bytes) {
    KeyDecoder d;
    Collected out;
    for (char c : bytes) {
        // The bytes share the time 1000, so the escape wait cannot run out between them.
        decodeByte(d, static_cast<std::uint8_t>(c), 1000, out);
    }
    // A quiet of exactly EscapeWaitMs is enough. This call turns a lone escape into 27 and brings
    // out the cut-short "\xe2\x82" as its two bytes.
    decodeIdle(d, 1000 + EscapeWaitMs, out);
    return out;
}

Codes decodeAll(const std::string& bytes) {
    return decodeKeys(bytes).codes;
}

struct KeyCase {
    // Also the source of the test's name once punctuation is replaced, so two names must still
    // differ after that.
    const char* name;
    std::string bytes;
    Codes codes;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyDecoderTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderTable, GivesThePcCodes) {
    EXPECT_EQ(decodeAll(GetParam().bytes), GetParam().codes) << GetParam().name;
}

// A std::string rather than a literal, so that + can join it to the literals in the table.
const std::string Esc = "\x1b";

// "\r\n\n\r" reads as CR LF, LF, CR and so gives three Enters. Extended keys give 0 and then a
// scan code: Esc [A becomes 0, 72. A character in the PC set becomes one code, as \xc3\xa9 becomes
// 130, while others keep their UTF-8 bytes. Some literals are split because a hex escape takes in
// every hex digit after it: \xac followed directly by b would be read as one number.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderTable,
    ::testing::Values(
        KeyCase{"letters", "aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
        KeyCase{"enter as CR, LF, and CR LF once", "\r\n\n\r", {13, 13, 13}},
        KeyCase{"backspace as DEL and BS", "\x7f\b", {8, 8}}, KeyCase{"tab", "\t", {9}},
        KeyCase{"lone escape", Esc, {27}}, KeyCase{"two escapes", Esc + Esc, {27, 27}},
        KeyCase{"escape before a control key", Esc + "\r", {27, 13}},
        KeyCase{"CSI arrows",
                Esc + "[A" + Esc + "[B" + Esc + "[C" + Esc + "[D",
                {0, 72, 0, 80, 0, 77, 0, 75}},
        KeyCase{"SS3 arrows",
                Esc + "OA" + Esc + "OB" + Esc + "OC" + Esc + "OD",
                {0, 72, 0, 80, 0, 77, 0, 75}},
        KeyCase{"home and end letters",
                Esc + "[H" + Esc + "[F" + Esc + "OH" + Esc + "OF",
                {0, 71, 0, 79, 0, 71, 0, 79}},
        KeyCase{"editing keys with tilde",
                Esc + "[1~" + Esc + "[2~" + Esc + "[3~" + Esc + "[4~" + Esc + "[5~" + Esc + "[6~" +
                    Esc + "[7~" + Esc + "[8~",
                {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81, 0, 71, 0, 79}},
        KeyCase{"F1-F4 as SS3",
                Esc + "OP" + Esc + "OQ" + Esc + "OR" + Esc + "OS",
                {0, 59, 0, 60, 0, 61, 0, 62}},
        KeyCase{"F1-F5 as rxvt",
                Esc + "[11~" + Esc + "[12~" + Esc + "[13~" + Esc + "[14~" + Esc + "[15~",
                {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
        KeyCase{"F6-F12",
                Esc + "[17~" + Esc + "[18~" + Esc + "[19~" + Esc + "[20~" + Esc + "[21~" + Esc +
                    "[23~" + Esc + "[24~",
                {0, 64, 0, 65, 0, 66, 0, 67, 0, 68, 0, 133, 0, 134}},
        KeyCase{"Linux console F1-F5",
                Esc + "[[A" + Esc + "[[B" + Esc + "[[C" + Esc + "[[D" + Esc + "[[E",
                {0, 59, 0, 60, 0, 61, 0, 62, 0, 63}},
        KeyCase{"rxvt modified keys",
                Esc + "[a" + Esc + "Od" + Esc + "[5^" + Esc + "[2$",
                {0, 72, 0, 75, 0, 73, 0, 82}},
        KeyCase{"modifiers give the plain key",
                Esc + "[1;5A" + Esc + "[3;2~" + Esc + "[1;2P",
                {0, 72, 0, 83, 0, 59}},
        KeyCase{"unknown sequences vanish whole",
                "a" + Esc + "[99~" + Esc + "[?1;2c" + Esc + "[E" + Esc + "OZ" + "b",
                {'a', 'b'}},
        KeyCase{"terminal replies vanish whole",
                Esc + "_Gi=31;OK" + Esc + "\\" + Esc + "]11;rgb:0/0/0\x07" + Esc + "P1$r0m" + Esc +
                    "\\" + Esc + "[4;480;640t" + "x",
                {'x'}},
        KeyCase{"alt with a letter vanishes", Esc + "x" + "y", {'y'}},
        KeyCase{"an escape inside a sequence starts afresh", Esc + "[1" + Esc + "[B", {0, 80}},
        KeyCase{"a control byte ends a sequence and counts", Esc + "[1\r", {13}},
        KeyCase{"UTF-8 in the PC set", "\xc3\xa9\xe2\x96\x88", {130, 219}},
        KeyCase{"UTF-8 outside the PC set as its bytes",
                "a\xe2\x82\xac"
                "b\xf0\x9f\x98\x80",
                {'a', 0xe2, 0x82, 0xac, 'b', 0xf0, 0x9f, 0x98, 0x80}},
        KeyCase{"a control glyph typed is no control key", "\xe2\x99\xaa", {0xe2, 0x99, 0xaa}},
        KeyCase{"bytes that are not UTF-8 as they are",
                "\xc3"
                "a\x80"
                "b\xe9\xff",
                {0xc3, 'a', 0x80, 'b', 0xe9, 0xff}},
        KeyCase{"a character cut short by a quiet", "\xe2\x82", {0xe2, 0x82}}),
    [](const ::testing::TestParamInfo<KeyCase>& caseInfo) {
        std::string name = caseInfo.param.name;
        for (char& c : name) {
            // GoogleTest takes only letters, digits and underscores here, so "F1-F4 as SS3"
            // becomes F1_F4_as_SS3. The cast is needed because isalnum is undefined for negative
            // values other than EOF.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

struct TimedByte {
    std::int64_t atMs;
    char byte;
};

// No idle call follows the last byte, so a wait that has run out shows only because decodeByte
// compares the times itself.
Codes decodeTimed(const std::vector<TimedByte>& bytes) {
    KeyDecoder d;
    Collected out;
    for (const auto& b : bytes) {
        decodeByte(d, static_cast<std::uint8_t>(b.byte), b.atMs, out);
    }
    return out.codes;
}

TEST(KeyDecoder, CharactersCarryTheBytesTyped) {
    // The tab after \xe9 shows that no more of that character is coming, so it stays a key of one
    // byte. Comparing keys shows that \xc3\xa9 keeps both its bytes, where the codes would give
    // only 130.
    const Collected out = decodeKeys("a\xc3\xa9\xe2\x82\xac\xe9\t\x1b[A");
    const std::vector<TypedKey> want = {
        characterKey("a"),    characterKey("\xc3\xa9"), characterKey("\xe2\x82\xac"),
        characterKey("\xe9"), codeKey(KeyTab),          extendedKey(ScanUp),
    };
    EXPECT_EQ(out.keys, want);
}

TEST(KeyDecoder, ClearingLeavesNoTypedByteBehind) {
    KeyDecoder d;
    Collected out;
    for (char c : std::string("\x1b[12\xe2\x82")) {
        decodeByte(d, static_cast<std::uint8_t>(c), 0, out);
    }
    clearDecoder(d);
    EXPECT_EQ(d.state, DecoderState::Ground);
    EXPECT_TRUE(d.sequence.empty());
    EXPECT_EQ(d.characterBytes, 0u);
    // A count of zero alone would leave the old bytes in the array, so they must be overwritten
    // too.
    EXPECT_EQ(d.character, (std::array<char, 4>{}));
    // Time passes after the clearing to show that no held key comes out late.
    decodeIdle(d, 1000, out);
    EXPECT_TRUE(out.keys.empty());
}

TEST(KeyDecoder, TellsALoneEscapeFromASplitSequenceByTheWait) {
    // Pieces of one sequence a little apart still make the key.
    EXPECT_EQ(decodeTimed({{0, '\x1b'}, {20, '['}, {40, 'A'}}), (Codes{0, 72}));
    // Escape, then a quiet longer than the wait, then letters: the Escape key and the letters.
    EXPECT_EQ(decodeTimed({{0, '\x1b'}, {EscapeWaitMs + 10, '['}, {EscapeWaitMs + 11, 'A'}}),
              (Codes{27, '[', 'A'}));

    KeyDecoder d;
    Collected out;
    decodeByte(d, 0x1b, 0, out);
    // The wait runs from the escape at 0, so at 10 there are EscapeWaitMs - 10 left.
    EXPECT_EQ(decoderWaitMs(d, 10), EscapeWaitMs - 10);
    decodeIdle(d, EscapeWaitMs - 1, out);
    EXPECT_TRUE(out.codes.empty());
    decodeIdle(d, EscapeWaitMs, out);
    EXPECT_EQ(out.codes, Codes{27});
    // With the escape given out nothing is pending, and -1 stands for no wait at all.
    EXPECT_EQ(decoderWaitMs(d, EscapeWaitMs), -1);

    // An unfinished sequence given up is dropped, not turned into keys.
    out.clear();
    decodeByte(d, 0x1b, 0, out);
    decodeByte(d, '[', 1, out);
    decodeByte(d, '1', 2, out);
    decodeIdle(d, 1000, out);
    EXPECT_TRUE(out.codes.empty());
}

TEST(KeyDecoder, KeepsRepliesWhenAskedAndSpotsDeviceAttributes) {
    KeyDecoder d;
    d.keepReplies = true;
    Collected out;
    const std::string input = "\x1b_Gi=31;OK\x1b\\k\x1b[?62;c";
    for (char c : input) {
        decodeByte(d, static_cast<std::uint8_t>(c), 0, out);
    }
    EXPECT_EQ(out.codes, Codes{'k'});
    EXPECT_EQ(d.replies, "\x1b_Gi=31;OK\x1b\\\x1b[?62;c");
    EXPECT_TRUE(d.sawDeviceAttributes);
}

}  // namespace
}  // namespace quillmar
