#include "terminal/screen_output.h"

#include <algorithm>

#include "codepage/cp437.h"

namespace quillmar {

namespace {

// PC colour bits are blue, green, red; ANSI's are red, green, blue.
constexpr int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view ResetAttributes = "\x1b[0m";
constexpr std::string_view ClearTerminal = "\x1b[H\x1b[2J";

void appendNumber(std::string& out, int n) {
    out += std::to_string(n);
}

void moveTerminalCursor(ShownScreen& shown, std::string& out, int column, int row) {
    if (shown.cursorColumn != column || shown.cursorRow != row) {
        appendCursorMove(out, column, row);
        shown.cursorColumn = column;
        shown.cursorRow = row;
    }
}

void drawCell(ShownScreen& shown, std::string& out, int column, int row, const ScreenCell& cell) {
    moveTerminalCursor(shown, out, column, row);
    if (shown.penForeground != cell.foreground || shown.penBackground != cell.background) {
        out += "\x1b[";
        if (shown.penForeground < 0) {
            out += "0;";
        }
        appendNumber(out, ansiForeground(cell.foreground));
        out += ';';
        appendNumber(out, ansiBackground(cell.background));
        out += 'm';
        shown.penForeground = cell.foreground;
        shown.penBackground = cell.background;
    }
    appendUtf8(out, cp437ToUnicode(cell.character));
    // At the terminal's last column the cursor stays put with a wrap pending; from there only
    // an explicit move is safe.
    shown.cursorColumn = column < std::min(ScreenColumns, shown.terminalColumns) ? column + 1 : 0;
}

void placeModelCursor(const TextScreen& screen, ShownScreen& shown, std::string& out) {
    moveTerminalCursor(shown, out, std::min(screen.cursorColumn, shown.terminalColumns),
                       std::min(screen.cursorRow, shown.terminalRows));
}

}  // namespace

void appendCursorMove(std::string& out, int column, int row) {
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, column);
    out += 'H';
}

int ansiForeground(int pcColour) {
    const int base = AnsiOfPc[pcColour & 7];
    return (pcColour & 8) != 0 ? 90 + base : 30 + base;
}

int ansiBackground(int pcColour) {
    const int base = AnsiOfPc[pcColour & 7];
    return (pcColour & 8) != 0 ? 100 + base : 40 + base;
}

void drawChanges(const TextScreen& screen, ShownScreen& shown, std::string& out) {
    const bool everything = !shown.cellsKnown;
    if (everything) {
        out += HideCursor;
        out += ResetAttributes;
        out += ClearTerminal;
        shown.penForeground = -1;
        shown.penBackground = -1;
        shown.cursorColumn = 1;
        shown.cursorRow = 1;
    }
    const int rows = std::min(ScreenRows, shown.terminalRows);
    const int columns = std::min(ScreenColumns, shown.terminalColumns);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const auto index = static_cast<std::size_t>(cellIndex(column, row));
            const ScreenCell& cell = screen.cells[index];
            if (everything || shown.cells[index] != cell) {
                drawCell(shown, out, column, row, cell);
            }
        }
    }
    shown.cells = screen.cells;
    shown.cellsKnown = true;
    placeModelCursor(screen, shown, out);
    if (everything) {
        out += ShowCursor;
    }
}

void forgetPenAndCursor(ShownScreen& shown) {
    shown.penForeground = -1;
    shown.penBackground = -1;
    shown.cursorColumn = 0;
    shown.cursorRow = 0;
}

void forgetCells(ShownScreen& shown) {
    shown.cellsKnown = false;
    forgetPenAndCursor(shown);
}

void appendTerminalRestore(const TextScreen& screen, const ShownScreen& shown, std::string& out) {
    appendCursorMove(out, std::min(screen.cursorColumn, shown.terminalColumns),
                     std::min(screen.cursorRow, shown.terminalRows));
    out += ResetAttributes;
    out += ShowCursor;
}

}  // namespace quillmar
