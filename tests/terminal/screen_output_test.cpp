#include "terminal/screen_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/screen_model.h"

namespace quillmar {
namespace {

TEST(ScreenOutput, PcColoursMapOntoTheAnsiColours) {
    // PC order is black, blue, green, cyan, red, magenta, brown, light grey, then the bright ones.
    const int foregrounds[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    const int backgrounds[8] = {40, 44, 42, 46, 41, 45, 43, 47};
    for (int pc = 0; pc < 16; ++pc) {
        EXPECT_EQ(ansiForeground(pc), foregrounds[pc]) << pc;
    }
    for (int pc = 0; pc < 8; ++pc) {
        EXPECT_EQ(ansiBackground(pc), backgrounds[pc]) << pc;
    }
}

TEST(ScreenOutput, DrawsOnlyWhatChangedWithExplicitPositions) {
    TextScreen screen;
    ShownScreen shown;
    std::string out;
    drawChanges(screen, shown, out);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);  // the main screen, not the alternate

    selectForeground(screen, 15);
    selectBackground(screen, 1);
    placeCursor(screen, 80, 3);
    putText(screen, "\xdbZ");
    out.clear();
    drawChanges(screen, shown, out);
    // Row 3 column 80, bright white on blue, the full block; then row 4 column 1 placed anew
    // rather than left to the terminal's own wrapping.
    EXPECT_EQ(out, "\x1b[3;80H\x1b[97;44m\xe2\x96\x88\x1b[4;1HZ");

    out.clear();
    drawChanges(screen, shown, out);
    EXPECT_EQ(out, "");
}

// In a set that lacks the full block, the title's blocks are blanks in the text's colour.
TEST(ScreenOutput, CellsGoOutInTheTerminalsCharacterSet) {
    TextScreen screen;
    ShownScreen shown;
    shown.charset = OutputCharset::forCodeset("ANSI_X3.4-1968");
    std::string out;
    drawChanges(screen, shown, out);
    selectForeground(screen, 15);
    putText(screen, "\xdb\x82\xdb");
    out.clear();
    drawChanges(screen, shown, out);
    EXPECT_EQ(out, "\x1b[30;107m \x1b[97;40me\x1b[30;107m ");
}

TEST(ScreenOutput, ClipsToASmallTerminal) {
    TextScreen screen;
    ShownScreen shown;
    shown.terminalColumns = 40;
    shown.terminalRows = 10;
    placeCursor(screen, 45, 12);
    std::string out;
    drawChanges(screen, shown, out);
    EXPECT_EQ(out.find("\x1b[11;"), std::string::npos);
    EXPECT_NE(out.find("\x1b[10;40H"), std::string::npos);  // the cursor as near as it can be
}

// What a terminal of this many rows shows after the bytes: cursor moves and ASCII text only,
// other sequences skipped; enough to read the console's output back.
struct PaintedTerminal {
    std::vector<std::string> rows;
    int cursorColumn = 1, cursorRow = 1;

    explicit PaintedTerminal(int rowCount)
        : rows(static_cast<std::size_t>(rowCount), std::string(80, ' ')) {}
    void paint(std::string_view out) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\x1b') {
                rows.at(static_cast<std::size_t>(cursorRow - 1))
                    .at(static_cast<std::size_t>(cursorColumn - 1)) = out[i];
                cursorColumn = std::min(cursorColumn + 1, 80);
                continue;
            }
            std::size_t end = out.find_first_of("HJlhmq", i + 2);
            const std::string_view sequence = out.substr(i, end - i + 1);
            if (sequence.ends_with('H')) {
                const auto semicolon = sequence.find(';');
                cursorRow = semicolon == std::string_view::npos
                                ? 1
                                : std::stoi(std::string(sequence.substr(2, semicolon - 2)));
                cursorColumn = semicolon == std::string_view::npos
                                   ? 1
                                   : std::stoi(std::string(sequence.substr(semicolon + 1)));
            } else if (sequence.ends_with("2J")) {
                for (auto& row : rows) {
                    row.assign(80, ' ');
                }
            }
            i = end;
        }
    }
    std::string row(int r) const {
        std::string text = rows.at(static_cast<std::size_t>(r - 1));
        return text.erase(text.find_last_not_of(' ') + 1);
    }
};

// A terminal of 24 rows shows rows 1 to 24 of the screen, or 2 to 25 once row 25 holds
// something or the cursor stands on it: nothing written is ever off the terminal.
TEST(ScreenOutput, AShortTerminalShowsTheRowsThatHoldSomething) {
    struct Case {
        const char* name;
        int terminalRows;
        int cursorRow;
        int writtenRow;        // "W" at column 1 of this row; 0 for none
        int bottomBackground;  // the background of a blank at (1, 25)
        int expectedTop;
    };
    const Case cases[] = {
        {"EmptyScreen", 24, 1, 0, 0, 1},
        {"TextAbove", 24, 3, 24, 0, 1},
        {"CursorOnTheLastRow", 24, 25, 0, 0, 2},
        {"TextOnTheLastRow", 24, 3, 25, 0, 2},
        {"ColouredBlankOnTheLastRow", 24, 3, 0, 4, 2},
        {"CursorOnTheFirstRowComesFirst", 24, 1, 25, 0, 1},
        {"WholeTerminal", 25, 25, 25, 0, 1},
        {"TallTerminal", 40, 25, 25, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen screen;
        putText(screen, "top");
        if (c.writtenRow != 0) {
            screen.cell(1, c.writtenRow).character = 'W';
        }
        screen.cell(1, 25).background = static_cast<std::uint8_t>(c.bottomBackground);
        placeCursor(screen, 5, c.cursorRow);
        ShownScreen shown;
        shown.terminalRows = c.terminalRows;
        std::string out;
        drawChanges(screen, shown, out);
        PaintedTerminal terminal(std::max(c.terminalRows, 25));
        terminal.paint(out);
        EXPECT_EQ(terminal.row(1), c.expectedTop == 1 ? "top" : "");
        if (c.writtenRow != 0 && c.writtenRow - c.expectedTop < c.terminalRows) {
            EXPECT_EQ(terminal.row(c.writtenRow - c.expectedTop + 1), "W");
        }
        EXPECT_EQ(terminal.cursorRow, c.cursorRow - c.expectedTop + 1);
        for (int row = c.terminalRows + 1; row <= 25; ++row) {
            EXPECT_EQ(terminal.row(row), "") << "row " << row << " is below the terminal";
        }
    }
}

TEST(ScreenOutput, RowsMovingUpAreDrawnAgainAndTheRestoreFollowsThem) {
    TextScreen screen;
    ShownScreen shown;
    shown.terminalRows = 24;
    PaintedTerminal terminal(25);
    putText(screen, "top");
    std::string out;
    drawChanges(screen, shown, out);
    terminal.paint(out);
    EXPECT_EQ(terminal.row(1), "top");

    // A line end on row 24 puts the cursor on row 25: every row moves up one on the terminal.
    placeCursor(screen, 1, 2);
    putText(screen, "two");
    placeCursor(screen, 1, 24);
    putText(screen, "end");
    endLine(screen);
    out.clear();
    drawChanges(screen, shown, out);
    terminal.paint(out);
    EXPECT_EQ(terminal.row(1), "two");
    EXPECT_EQ(terminal.row(23), "end");
    EXPECT_EQ(terminal.cursorRow, 24);
    EXPECT_EQ(terminal.row(25), "");

    // The way out leaves the cursor where the program had it, on the row the terminal shows.
    placeCursor(screen, 7, 20);
    out.clear();
    appendTerminalRestore(screen, shown, out);
    terminal.paint(out);
    EXPECT_EQ(terminal.cursorRow, 19);
    EXPECT_EQ(terminal.cursorColumn, 7);
}

TEST(ScreenOutput, FittedTextBreaksAtBlanksWithinTheWidthAndTheRows) {
    struct Case {
        const char* text;
        int columns, rows;
        const char* expected;
    };
    const Case cases[] = {
        {"one two three", 80, 25, "\x1b[1;1Hone two three"},
        {"one two three", 7, 25, "\x1b[1;1Hone two\x1b[2;1Hthree"},
        {"one two three", 6, 25, "\x1b[1;1Hone\x1b[2;1Htwo\x1b[3;1Hthree"},
        {"abcdefgh ij", 3, 25, "\x1b[1;1Habc\x1b[2;1Hdef\x1b[3;1Hgh\x1b[4;1Hij"},
        {"one two three", 3, 2, "\x1b[1;1Hone\x1b[2;1Htwo"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendFittedText(out, c.text, c.columns, c.rows);
        EXPECT_EQ(out, c.expected) << c.text << " in " << c.columns << "x" << c.rows;
    }
}

}  // namespace
}  // namespace quillmar
