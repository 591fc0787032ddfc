// The title and menu screen, its keys, the farewell and the break request, as a user sees them.

#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

// Runs the program in an emulated terminal and compares the screen it draws, down to the colours
// of single cells, with what a user should see. Tests start the program through the shared
// fixture, send it keys, and wait for a highlight or a text before they go on, since another
// process draws in its own time. Tables of keys and of arguments go through one test body each.
// Rows and columns count from 1: the title is in row 1, the items in rows 5 to 7.
const std::string TitleLine = "\u2588 Quillmar 1.0 \u2588";
// Fifteen characters long: after 59 blanks it takes columns 60 to 74 of row 23.
const std::string TextOnlyNote = "-text only mode";

using MenuTest = QuillmarTest;

// Starts without naming arguments and still expects the note in row 23, so the fixture's default
// start is text-only mode; an empty argument list, passed explicitly below, is not.
TEST_F(MenuTest, ShowsTitleAndItemsWhiteOnBlackWithEncryptHighlighted) {
    startProgram();
    const std::vector<std::string> expected{
        TitleLine, "see quillmar.txt for help", "", "", "Encrypt", "Decrypt", "Quit"};
    for (int row = 1; row <= 25; ++row) {
        std::string want = row <= 7 ? expected[static_cast<std::size_t>(row - 1)] : "";
        if (row == 23) {
            want = std::string(59, ' ') + TextOnlyNote;
        }
        EXPECT_EQ(terminal.rowText(row), want) << "row " << row;
        for (int column = 1; column <= 80; ++column) {
            // The highlight is as wide as its text and no wider: the seven letters of "Encrypt",
            // with column 8 black again.
            bool highlight = row == 5 && column <= 7;
            EXPECT_EQ(terminal.background(column, row), highlight ? TerminalRed : TerminalBlack)
                << "background at column " << column << ", row " << row << ": "
                << describe(terminal.background(column, row));
            // A blank cell shows nothing of its foreground, so that colour is checked only where a
            // character stands.
            if (terminal.character(column, row) != U' ') {
                EXPECT_EQ(terminal.foreground(column, row), TerminalWhite)
                    << "foreground at column " << column << ", row " << row << ": "
                    << describe(terminal.foreground(column, row));
            }
        }
    }
    EXPECT_EQ(highlightedItem(), 1);
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, 1}));
    // The PC's underline cursor over the title's first block leaves the block in sight.
    EXPECT_EQ(terminal.cursorStyle(), 3);
}

// A terminal set up for ASCII (LANG=C) gets ASCII only, from the title's blocks (blanks in
// white) to a typed name's echo; the name keeps the bytes typed.
TEST_F(MenuTest, AnAsciiLocaleGetsNoByteBeyondAscii) {
    // The locale is part of the terminal's environment, so it has to be set before the program
    // starts.
    restartTerminal(TerminalOptions{.environment = {{"LANG", "C"}}});
    const std::string name = "caf\xc3\xa9.txt";
    test::writeFile(file(name), test::toBytes("plain"));
    startProgram();
    EXPECT_EQ(terminal.rowText(1), "  Quillmar 1.0");
    // The title is 16 characters long, which puts its two blocks in columns 1 and 16. As blanks
    // they are visible by background alone, and the row's text ends with the version.
    for (int column : {1, 16}) {
        EXPECT_EQ(terminal.background(column, 1), TerminalWhite) << "column " << column;
    }
    EXPECT_EQ(terminal.background(2, 1), TerminalBlack);
    runDialog(MenuItem::Encrypt, {name, "out.qm", "pw", "pw"});
    ASSERT_TRUE(waitForFinished());
    EXPECT_EQ(terminal.rowText(9), "Inputfile:cafe.txt");
    ASSERT_TRUE(waitForMenu());
    quit();
    // Five bytes of plaintext and six more. That the output exists at all shows the input was
    // opened by its typed bytes: no file has the echoed name, "cafe.txt".
    EXPECT_EQ(std::filesystem::file_size(file("out.qm")), 5u + 6u);
    const std::string& raw = terminal.rawOutput();
    // Searched after the exit, so that the farewell is covered too. The cast matters: where char
    // is signed, bytes from 0x80 up are negative and would never compare as beyond ASCII.
    const auto beyond = std::find_if(raw.begin(), raw.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    EXPECT_EQ(beyond, raw.end()) << "at byte " << beyond - raw.begin();
}

// The keys are sent in order from a fresh start, where item 1 is highlighted; highlighted is the
// item, 1 to 3, they should lead to.
struct MenuKeysCase {
    const char* name;
    std::vector<std::string> keys;
    int highlighted;

    friend void PrintTo(const MenuKeysCase& c, std::ostream* out) { *out << c.name; }
};

class MenuKeysTest : public QuillmarTest, public ::testing::WithParamInterface<MenuKeysCase> {};

// After the keys under test, one more Down: once its highlight shows, every earlier key has been
// read, so a key that wrongly moved the highlight cannot go unseen.
TEST_P(MenuKeysTest, MovesTheHighlightOnlyWithUpAndDown) {
    startProgram();
    for (const auto& key : GetParam().keys) {
        typeKeys(key);
    }
    terminal.press(Key::Down);
    // The item below, with a wrap from 3 to 1. For "UpTwice" the keys go 1, 3, 2, so the extra
    // Down must show 3 % 3 + 1 for item 3 and 2 % 3 + 1 = 3 here; the Up then returns to 2.
    int expected = GetParam().highlighted % 3 + 1;
    ASSERT_TRUE(waitForHighlight(expected));
    terminal.press(Key::Up);
    ASSERT_TRUE(waitForHighlight(GetParam().highlighted));
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, 1}));
    for (int row = 5; row <= 7; ++row) {
        EXPECT_EQ(terminal.rowText(row), MenuTexts[row - 4]);
    }
}

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";

// On a PC, the extended key codes of Up and Down are 72 and 80, the same numbers as the letters H
// and P, so typed letters must not pass for arrows.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuKeysTest,
    ::testing::Values(
        MenuKeysCase{"None", {}, 1}, MenuKeysCase{"Down", {Down}, 2},
        MenuKeysCase{"DownTwice", {Down, Down}, 3},
        MenuKeysCase{"DownOnQuitWrapsToEncrypt", {Down, Down, Down}, 1},
        MenuKeysCase{"UpOnEncryptWrapsToQuit", {Up}, 3}, MenuKeysCase{"UpTwice", {Up, Up}, 2},
        MenuKeysCase{"UpThrice", {Up, Up, Up}, 1}, MenuKeysCase{"Escape", {"\x1b"}, 1},
        MenuKeysCase{"LettersHAndP", {"H", "P", "h", "p"}, 1},
        MenuKeysCase{"LettersAfterDown", {Down, "H", "P"}, 2},
        MenuKeysCase{"LeftRightTabF1Digit", {"\x1b[D", "\x1b[C", "\t", "\x1bOP", "5"}, 1},
        MenuKeysCase{"EscapeOnQuit", {Up, "\x1b"}, 3}),
    CaseName{});

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    bool textOnly;

    friend void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }
};

class TextOnlyNoteTest : public QuillmarTest, public ::testing::WithParamInterface<ArgumentCase> {};

// Only a first argument that is exactly one letter, t or T, turns the mode on: "t x" does, "x t"
// and "tt" do not. Title and items are the same either way.
TEST_P(TextOnlyNoteTest, ShowsTheNoteOnlyForTextOnlyMode) {
    startProgram(GetParam().arguments);
    if (GetParam().textOnly) {
        EXPECT_EQ(terminal.rowText(23), std::string(59, ' ') + TextOnlyNote);
        for (int column = 60; column < 60 + static_cast<int>(TextOnlyNote.size()); ++column) {
            EXPECT_EQ(terminal.foreground(column, 23), TerminalWhite) << "column " << column;
            EXPECT_EQ(terminal.background(column, 23), TerminalBlack) << "column " << column;
        }
    } else {
        EXPECT_EQ(terminal.rowText(23), "");
    }
    EXPECT_EQ(terminal.rowText(1), TitleLine);
    EXPECT_EQ(terminal.rowText(7), "Quit");
    quit();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, TextOnlyNoteTest,
    ::testing::Values(ArgumentCase{"None", {}, false}, ArgumentCase{"LowerT", {"t"}, true},
                      ArgumentCase{"UpperT", {"T"}, true},
                      ArgumentCase{"TThenOthers", {"t", "x"}, true},
                      ArgumentCase{"DashT", {"-t"}, false}, ArgumentCase{"SlashT", {"/t"}, false},
                      ArgumentCase{"DoubleT", {"tt"}, false}, ArgumentCase{"Word", {"text"}, false},
                      ArgumentCase{"TSecond", {"x", "t"}, false}),
    CaseName{});

class FarewellTest : public QuillmarTest,
                     public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FarewellTest, LeavesOnlyTheFarewellLineAndExitsWithZero) {
    startProgram(GetParam());
    choose(MenuItem::Quit);
    ASSERT_TRUE(terminal.waitForText(1, "Thanks for using Quillmar 1.0"));
    // The clock starts once the text has been seen, a little after it was drawn, so the measured
    // pause may come out short; hence 800 ms as the bound for about a second.
    auto shown = std::chrono::steady_clock::now();
    expectExit(0);
    // The farewell stays for its pause of about a second before the exit.
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 800ms);
    // Twenty-five rows joined by 24 line breaks, the last 24 rows empty: nothing of the menu
    // remains.
    EXPECT_EQ(terminal.screenText(), "Thanks for using Quillmar 1.0" + std::string(24, '\n'));
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(terminal.background(column, row), TerminalBlack)
                << "column " << column << ", row " << row;
        }
    }
    for (int column = 1; column <= 29; ++column) {
        EXPECT_EQ(terminal.foreground(column, 1), TerminalWhite) << "column " << column;
    }
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Modes, FarewellTest,
                         ::testing::Values(std::vector<std::string>{"t"},
                                           std::vector<std::string>{}),
                         [](const auto& test) {
                             return test.param.empty() ? std::string("Graphics")
                                                       : std::string("TextOnly");
                         });

TEST_F(MenuTest, BreakRequestShowsCaretCAtTheCursorAndExitsWith255) {
    startProgram();
    terminal.press(Key::Down);
    // Seeing the highlight move proves that the program is reading keys before the break is sent.
    // The cursor stays at the top left, so "^C" overwrites the title's first two columns.
    ASSERT_TRUE(waitForHighlight(2));
    terminal.press(Key::CtrlC);
    expectExit(255);
    EXPECT_EQ(terminal.text(1, 1, 2), "^C");
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, 2}));
}

// A terminal whose cursor was a steady block (xterm's, asked) gets a steady block back, not the
// blinking one that "the default" is in xterm.
TEST_F(MenuTest, TheTerminalsOwnCursorShapeComesBack) {
    restartTerminal(TerminalOptions{.cursorShape = 2});
    startProgram();
    EXPECT_EQ(terminal.cursorStyle(), 3);
    quit();
    EXPECT_EQ(terminal.cursorStyle(), 2);
}

// Being told to stop is no reason to leave the terminal raw.
TEST_F(MenuTest, TerminationSignalRestoresTheTerminal) {
    startProgram();
    ASSERT_EQ(::kill(terminal.pid(), SIGTERM), 0);
    EXPECT_NE(terminal.waitForExit(), -1);
    EXPECT_TRUE(terminal.cookedMode());
    EXPECT_EQ(terminal.terminalModeChanges(), "");
    EXPECT_EQ(terminal.cursorStyle(), 0);
}

}  // namespace
}  // namespace quillmar::test
