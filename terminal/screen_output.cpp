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

void moveTerminalCursor(TerminalPen& pen, std::string& out, int column, int row) {
    if (pen.cursorColumn != column || pen.cursorRow != row) {
        appendCursorMove(out, column, row);
        pen.cursorColumn = column;
        pen.cursorRow = row;
    }
}

void drawCell(TerminalPen& pen, std::string& out, int column, int row, int lastColumn,
              const TerminalCell& cell) {
    moveTerminalCursor(pen, out, column, row);
    if (pen.foreground != cell.foreground || pen.background != cell.background) {
        out += "\x1b[";
        if (pen.foreground < 0) {
            out += "0;";
        }
        appendNumber(out, ansiForeground(cell.foreground));
        out += ';';
        appendNumber(out, ansiBackground(cell.background));
        out += 'm';
        pen.foreground = cell.foreground;
        pen.background = cell.background;
    }
    appendUtf8(out, cell.symbol);
    // At the terminal's last column the cursor stays put with a wrap pending; from there only
    // an explicit move is safe.
    pen.cursorColumn = column < lastColumn ? column + 1 : 0;
}

TerminalCell terminalCell(const ScreenCell& cell) {
    return {cp437ToUnicode(cell.character), cell.foreground, cell.background};
}

void placeModelCursor(const TextScreen& screen, ShownScreen& shown, std::string& out) {
    moveTerminalCursor(shown.pen, out, std::min(screen.cursorColumn, shown.terminalColumns),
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

void drawCellChanges(std::span<const TerminalCell> next, std::span<const TerminalCell> shown,
                     const CellArea& area, TerminalPen& pen, std::string& out) {
    const bool known = shown.size() == next.size();
    const int lastColumn = std::min(area.terminalColumns, area.left + area.columns - 1);
    for (int row = 1; row <= area.rows && area.top + row - 1 <= area.terminalRows; ++row) {
        for (int column = 1; column <= area.columns && area.left + column - 1 <= lastColumn;
             ++column) {
            const auto index = static_cast<std::size_t>((row - 1) * area.columns + column - 1);
            if (!known || shown[index] != next[index]) {
                drawCell(pen, out, area.left + column - 1, area.top + row - 1, lastColumn,
                         next[index]);
            }
        }
    }
}

void drawChanges(const TextScreen& screen, ShownScreen& shown, std::string& out) {
    const bool everything = !shown.cellsKnown;
    if (everything) {
        out += HideCursor;
        out += ResetAttributes;
        out += ClearTerminal;
        shown.pen = TerminalPen{-1, -1, 1, 1};
    }
    std::array<TerminalCell, ScreenColumns * ScreenRows> next;
    std::array<TerminalCell, ScreenColumns * ScreenRows> before;
    for (std::size_t i = 0; i < next.size(); ++i) {
        next[i] = terminalCell(screen.cells[i]);
        before[i] = terminalCell(shown.cells[i]);
    }
    CellArea area;
    area.terminalColumns = shown.terminalColumns;
    area.terminalRows = shown.terminalRows;
    drawCellChanges(next, everything ? std::span<const TerminalCell>{} : before, area, shown.pen,
                    out);
    shown.cells = screen.cells;
    shown.cellsKnown = true;
    placeModelCursor(screen, shown, out);
    if (everything) {
        out += ShowCursor;
    }
}

void forgetPenAndCursor(ShownScreen& shown) {
    shown.pen = TerminalPen{};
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
