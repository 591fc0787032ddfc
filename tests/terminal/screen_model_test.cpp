/*
 * Drives the 80 by 25 text screen and checks the cursor, cells, colours and scrolling that result.
 * The tests move the cursor with placeCursor, write with putText and endLine, and read back
 * through cursorOf, cell and rowText. The selected colours are state that later writes, scrolls
 * and clears use, so the order of selecting and writing matters.
 */
#include "terminal/screen_model.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/screen_rows.h"

namespace quillmar {
namespace {

using test::rowText;

// Column comes first, as in placeCursor, and both count from 1: {1, 2} is column 1 of row 2.
struct Cursor {
    int column;
    int row;
    bool operator==(const Cursor&) const = default;
};

Cursor cursorOf(const TextScreen& s) {
    return {s.cursorColumn, s.cursorRow};
}

TEST(ScreenModel, WrapsAfterColumn80AndScrollsBelowRow25) {
    struct Case {
        Cursor start;
        std::string text;
        bool lineEnd;
        Cursor end;
        bool scrolled;
    };
    // The wrap happens as column 80 fills, not when the next character comes: "ab" from column 79
    // already ends at {1, 2}. A line end after such a wrap therefore moves down once more.
    const Case cases[] = {
        {{79, 1}, "ab", false, {1, 2}, false},     // the 80th column fills, then wraps
        {{79, 1}, "abc", false, {2, 2}, false},    //
        {{1, 3}, "x", true, {1, 4}, false},        // a line end
        {{80, 3}, "x", true, {1, 5}, false},       // a line end after a wrap: an empty row
        {{1, 25}, "x", true, {1, 25}, true},       // a line end on the last row scrolls
        {{80, 25}, "x", false, {1, 25}, true},     // the very last cell scrolls at once
        {{78, 25}, "x", false, {79, 25}, false},   //
        {{1, 2}, "ab\rc", false, {2, 2}, false},   // carriage return
        {{5, 2}, "ab\ncd", false, {3, 3}, false},  // a line feed is a line end
    };
    for (const auto& c : cases) {
        TextScreen s;
        ASSERT_TRUE(placeCursor(s, c.start.column, c.start.row));
        bool scrolled = putText(s, c.text);
        if (c.lineEnd) {
            // endLine stands first so that it runs even when putText has already scrolled; the
            // other way round, || would skip it.
            scrolled = endLine(s) || scrolled;
        }
        EXPECT_EQ(cursorOf(s), c.end) << c.text << " from " << c.start.column << "," << c.start.row;
        EXPECT_EQ(scrolled, c.scrolled) << c.text;
    }
}

TEST(ScreenModel, ScrollMovesRowsUpAndBlanksTheLastInTheCurrentColours) {
    TextScreen s;
    placeCursor(s, 1, 1);
    putText(s, "top");
    placeCursor(s, 1, 2);
    putText(s, "second");
    placeCursor(s, 1, 25);
    putText(s, "bottom");
    // Selected after the texts are written, so only the row that the scroll uncovers takes
    // background 1.
    selectBackground(s, 1);
    endLine(s);
    EXPECT_EQ(rowText(s, 1), "second");
    EXPECT_EQ(rowText(s, 24), "bottom");
    EXPECT_EQ(rowText(s, 25), "");
    // Column 40 lies past the texts. Row 25 is the new blank row, while row 24 is the old row 25
    // and keeps its background 0.
    EXPECT_EQ(s.cell(40, 25).background, 1);
    EXPECT_EQ(s.cell(40, 24).background, 0);
}

TEST(ScreenModel, OffScreenCursorPositionsAreIgnored) {
    const Cursor offScreen[] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-3, 5}, {200, 200}};
    for (const auto& p : offScreen) {
        TextScreen s;
        placeCursor(s, 7, 9);
        // A refused position changes neither part: {81, 1} has a valid row, yet the cursor stays
        // at {7, 9}.
        EXPECT_FALSE(placeCursor(s, p.column, p.row));
        EXPECT_EQ(cursorOf(s), (Cursor{7, 9}));
    }
    TextScreen s;
    EXPECT_TRUE(placeCursor(s, 80, 25));
    EXPECT_EQ(cursorOf(s), (Cursor{80, 25}));
}

TEST(ScreenModel, BackgroundsKeepThreeBitsForegroundsFour) {
    // Only the low three bits stay: 12 is 1100 in binary, which leaves 100, or 4, and 8 leaves 0.
    const std::pair<int, int> backgrounds[] = {{12, 4}, {8, 0}, {15, 7}, {4, 4}, {0, 0}};
    for (const auto& [given, kept] : backgrounds) {
        TextScreen s;
        selectBackground(s, given);
        EXPECT_EQ(s.background, kept) << given;
    }
    TextScreen s;
    selectForeground(s, 15);
    EXPECT_EQ(s.foreground, 15);
}

TEST(ScreenModel, ClearUsesTheCurrentColoursAndResetUsesTheStartColours) {
    TextScreen s;
    putText(s, "text");
    selectForeground(s, 14);
    selectBackground(s, 1);
    clearCells(s);
    EXPECT_EQ(cursorOf(s), (Cursor{1, 1}));
    for (const ScreenCell& cell : s.cells) {
        ASSERT_EQ(cell, (ScreenCell{' ', 14, 1}));
    }
    putText(s, "text");
    resetScreen(s);
    EXPECT_EQ(s.foreground, StartForeground);
    EXPECT_EQ(s.background, StartBackground);
    for (const ScreenCell& cell : s.cells) {
        ASSERT_EQ(cell, (ScreenCell{' ', 7, 0}));
    }
}

TEST(ScreenModel, CharactersTakeTheColoursOfTheirTime) {
    TextScreen s;
    selectForeground(s, 15);
    selectBackground(s, 4);
    putText(s, "A");
    selectBackground(s, 0);
    putText(s, "\xdb");
    EXPECT_EQ(s.cell(1, 1), (ScreenCell{'A', 15, 4}));
    // The first cell keeps background 4 although 0 was selected before the second character, and
    // \xdb reads back as 219, not as a negative char.
    EXPECT_EQ(s.cell(2, 1), (ScreenCell{219, 15, 0}));
}

}  // namespace
}  // namespace quillmar
