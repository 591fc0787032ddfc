#include "terminal/screen_output.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quillmar
