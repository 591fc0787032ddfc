/*
 * Keeps a text screen in memory as cells, a cursor counted from 1 and the current colours. Text
 * goes through putCode, which writes a cell and advances, and endLine, which scrolls once the last
 * row is passed. Their bool results report a scroll, so that callers can shift positions they
 * hold.
 */
#include "terminal/screen_model.h"

#include <algorithm>

namespace quillmar {

namespace {

constexpr std::uint8_t Blank = ' ';
constexpr std::uint8_t CarriageReturn = '\r';
constexpr std::uint8_t LineFeed = '\n';
constexpr std::uint8_t Backspace = '\b';
constexpr std::uint8_t Bell = 7;

ScreenCell blankIn(const TextScreen& screen) {
    return ScreenCell{Blank, screen.foreground, screen.background};
}

}  // namespace

void resetScreen(TextScreen& screen) {
    screen.foreground = StartForeground;
    screen.background = StartBackground;
    // Comes after the colours, since blank cells take the current ones.
    clearCells(screen);
}

void clearCells(TextScreen& screen) {
    screen.cells.fill(blankIn(screen));
    screen.cursorColumn = 1;
    screen.cursorRow = 1;
}

bool placeCursor(TextScreen& screen, int column, int row) {
    if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) {
        return false;
    }
    screen.cursorColumn = column;
    screen.cursorRow = row;
    return true;
}

void selectForeground(TextScreen& screen, int colour) {
    // The remainder of a negative number is negative in C++, so 16 is added: -1 becomes 15, and 17
    // becomes 1.
    screen.foreground = static_cast<std::uint8_t>(((colour % 16) + 16) % 16);
}

void selectBackground(TextScreen& screen, int colour) {
    screen.background = static_cast<std::uint8_t>(((colour % 8) + 8) % 8);
}

void scrollUp(TextScreen& screen) {
    std::copy(screen.cells.begin() + ScreenColumns, screen.cells.end(), screen.cells.begin());
    std::fill(screen.cells.end() - ScreenColumns, screen.cells.end(), blankIn(screen));
}

bool endLine(TextScreen& screen) {
    screen.cursorColumn = 1;
    if (screen.cursorRow < ScreenRows) {
        ++screen.cursorRow;
        return false;
    }
    // The cursor stays on the last row, now blank.
    scrollUp(screen);
    return true;
}

bool putCode(TextScreen& screen, std::uint8_t code) {
    switch (code) {
        case CarriageReturn:
            screen.cursorColumn = 1;
            return false;
        case LineFeed:
            return endLine(screen);
        case Backspace:
            // Only moves, erasing nothing, and stops at column 1.
            screen.cursorColumn = std::max(1, screen.cursorColumn - 1);
            return false;
        case Bell:
            return false;
        default:
            break;
    }
    screen.cell(screen.cursorColumn, screen.cursorRow) =
        ScreenCell{code, screen.foreground, screen.background};
    if (screen.cursorColumn < ScreenColumns) {
        ++screen.cursorColumn;
        return false;
    }
    // Wraps at once, so filling the last cell of the bottom row already scrolls.
    return endLine(screen);
}

bool putText(TextScreen& screen, std::string_view text) {
    bool scrolled = false;
    for (char c : text) {
        // putCode stands first so that it still runs once scrolled is true; the result does not
        // tell how many rows moved.
        scrolled = putCode(screen, static_cast<std::uint8_t>(c)) || scrolled;
    }
    return scrolled;
}

void blankCell(TextScreen& screen, int column, int row) {
    if (column >= 1 && column <= ScreenColumns && row >= 1 && row <= ScreenRows) {
        screen.cell(column, row) = blankIn(screen);
    }
}

}  // namespace quillmar
