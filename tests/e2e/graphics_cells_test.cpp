// The character-cell display, read back cell by cell from the terminal's screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cipher/key_schedule.h"
#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

using test::randomBytes;
using test::writeFile;

// The terminal's palette entries of the picture's colours: PC blue is ANSI 4.
constexpr int CellBlack = 0;
constexpr int CellBlue = 4;
constexpr int CellWhite = 15;

// The grids the two views end on, from the key schedule itself.
struct Views {
    CellGrid initial;
    CellGrid lastRead;
    void initialGrid(const CellGrid& grid) { initial = grid; }
    void beforeGeneration(int, const CellGrid& grid) { lastRead = grid; }
    void afterGeneration(int) {}
};

struct CellsCase {
    const char* name;
    int rows;
    int finishedRow;      // and the views' frame two rows below
    bool inTmux = false;  // without passthrough: tmux answers, the outer terminal never does
};
void PrintTo(const CellsCase& c, std::ostream* out) {
    *out << c.name;
}

class CellsTest : public QuillmarTest, public ::testing::WithParamInterface<CellsCase> {
  protected:
    // Eighths of a cell of the bar's columns 22 to 37, which must be in blue on black.
    int barColumns(int row) const {
        int eighths = 0;
        for (int column = 22; column <= 37; ++column) {
            const char32_t c = terminal.character(column, row);
            if (c == U' ') {
                continue;
            }
            EXPECT_EQ(terminal.foreground(column, row),
                      (TerminalColour{TerminalColour::Kind::Indexed, CellBlue}));
            if (c == U'\u2588') {
                eighths += 8;
            } else if (c >= U'\u2589' && c <= U'\u258f') {
                eighths += static_cast<int>(U'\u2590' - c);
            } else {
                ADD_FAILURE() << "not a bar cell at column " << column << ", row " << row;
            }
        }
        return eighths;
    }
};

TEST_P(CellsTest, TheFinishedPictureSpellsOutEveryElement) {
    const CellsCase& c = GetParam();
    writeFile(file("plain.bin"), randomBytes(3000, 5));
    TerminalOptions options;
    if (c.inTmux) {
        options.environment["TMUX"] = "/tmp/tmux-0/default,1,0";
    }
    restartTerminal(options);
    startProgram({});
    runDialogAtRows(MenuItem::Encrypt, {"plain.bin", "sealed.qm", "cells", "cells"}, c.rows);
    // Shrinking the window may push a row of the dialog into the scrollback; from then on
    // nothing may scroll.
    const int scrollsBefore = terminal.scrolls();
    ASSERT_TRUE(terminal.waitForText(c.finishedRow, " Finished.", 30s));

    // The screen's rhythm of rows: the stage texts one after the other, "Finished." apart.
    EXPECT_EQ(terminal.rowText(1).substr(0, 18), " Initializing key.");
    EXPECT_EQ(terminal.rowText(2).substr(0, 16), " Generating key.");
    EXPECT_EQ(terminal.rowText(3), " Creating header.");
    EXPECT_EQ(terminal.rowText(4).substr(0, 17), " Encrypting file.");
    EXPECT_EQ(terminal.rowText(c.finishedRow), " Finished.");
    EXPECT_EQ(terminal.rowText(c.finishedRow + 1), "");
    EXPECT_EQ(barColumns(1), 128);
    EXPECT_EQ(barColumns(2), 128);
    EXPECT_EQ(barColumns(4), 128);

    const std::string password = "cells";
    Views views;
    makeKey(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
        [](int) {}, views);
    const int top = c.finishedRow + 2;
    for (const auto& [left, grid] :
         {std::pair{5, &views.initial}, std::pair{43, &views.lastRead}}) {
        EXPECT_EQ(
            terminal.text(top, left, left + 33), "\u250c" + [] {
                std::string line;
                for (int i = 0; i < 32; ++i) {
                    line += "\u2500";
                }
                return line;
            }() + "\u2510");
        for (int y = 1; y <= 32; y += 2) {
            for (int x = 1; x <= 32; ++x) {
                const bool upper = grid->at(x, y) == 1;
                const bool lower = grid->at(x, y + 1) == 1;
                const char32_t expected = upper && lower ? U'\u2588'
                                          : upper        ? U'\u2580'
                                          : lower        ? U'\u2584'
                                                         : U' ';
                ASSERT_EQ(terminal.character(left + x, top + 1 + y / 2), expected)
                    << "cell " << x << "," << y << " of the view at column " << left;
            }
        }
    }

    // Only the picture's colours, and nothing ever scrolled.
    for (int row = 1; row <= c.rows; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const TerminalColour fg = terminal.foreground(column, row);
            const TerminalColour bg = terminal.background(column, row);
            ASSERT_EQ(bg, (TerminalColour{TerminalColour::Kind::Indexed, CellBlack}))
                << column << "," << row;
            if (terminal.character(column, row) != U' ') {
                ASSERT_TRUE(fg.kind == TerminalColour::Kind::Indexed &&
                            (fg.index == CellWhite || fg.index == CellBlue))
                    << describe(fg) << " at " << column << "," << row;
            }
        }
    }
    EXPECT_EQ(terminal.scrolls() - scrollsBefore, 0);
    enlargeWhenAsked();
    ASSERT_TRUE(waitForMenu(10s));
    quit();
}

// Outside UTF-8 the cells use only what the locale's character set writes: under LANG=C, ASCII
// and blanks in colour, never a byte beyond it.
TEST_F(QuillmarTest, AnAsciiLocaleGetsTheCellsInAscii) {
    writeFile(file("plain.bin"), randomBytes(3000, 6));
    restartTerminal(TerminalOptions{.environment = {{"LANG", "C"}}});
    startProgram({});
    runDialog(MenuItem::Encrypt, {"plain.bin", "sealed.qm", "cells", "cells"});
    ASSERT_TRUE(terminal.waitForText(6, " Finished.", 30s));
    EXPECT_EQ(terminal.rowText(4).substr(0, 17), " Encrypting file.");
    ASSERT_TRUE(waitForMenu(10s));
    quit();
    const std::string& raw = terminal.rawOutput();
    const auto beyond = std::find_if(raw.begin(), raw.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    EXPECT_EQ(beyond, raw.end()) << "at byte " << beyond - raw.begin();
}

INSTANTIATE_TEST_SUITE_P(Terminals, CellsTest,
                         ::testing::Values(CellsCase{"Rows25", 25, 6}, CellsCase{"Rows24", 24, 5},
                                           CellsCase{"TmuxWithoutPassthrough", 25, 6, true}),
                         CaseName{});

}  // namespace
}  // namespace quillmar::test
