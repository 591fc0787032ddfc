#include "terminal/screen_output.h"

#include <algorithm>

#include "codepage/cp437.h"

namespace quillmar {

namespace {

// PC colour bits are blue, green, red; ANSI's are red, green, blue.
constexpr int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view HideCursor = "\x1b[?25l";
// The PC text mode's cursor, a blinking underline, leaves the cell's character visible; the
// way out gives the terminal its own cursor back.
constexpr std::string_view PcCursorShape = "\x1b[3 q";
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
              const TerminalCell& cell, const OutputCharset& charset) {
    moveTerminalCursor(pen, out, column, row);
    // A symbol the set lacks shows as the nearest PC glyph it has; a block it lacks is a blank
    // in the block's colour, and a bright colour as a background is the terminal's bright
    // background.
    PcGlyph glyph;
    const bool direct = charset.has(cell.symbol);
    if (!direct) {
        glyph = charset.pcGlyph(unicodeToCp437(cell.symbol).value_or('?'));
    }
    const int foreground = glyph.inverse ? cell.background : cell.foreground;
    const int background = glyph.inverse ? cell.foreground : cell.background;
    if (pen.foreground != foreground || pen.background != background) {
        out += "\x1b[";
        if (pen.foreground < 0) {
            out += "0;";
        }
        appendNumber(out, ansiForeground(foreground));
        out += ';';
        appendNumber(out, ansiBackground(background));
        out += 'm';
        pen.foreground = foreground;
        pen.background = background;
    }
    if (direct) {
        charset.append(out, cell.symbol);
    } else {
        out += glyph.text();
    }
    // At the terminal's last column the cursor stays put with a wrap pending; from there only
    // an explicit move is safe.
    pen.cursorColumn = column < lastColumn ? column + 1 : 0;
}

TerminalCell terminalCell(const ScreenCell& cell) {
    return {cp437ToUnicode(cell.character), cell.foreground, cell.background};
}

bool isBlank(const ScreenCell& cell) {
    const bool blankGlyph = cell.character == ' ' || cell.character == 0 || cell.character == 255;
    return blankGlyph && cell.background == StartBackground;
}

// The terminal's place for the screen's cursor, as near as it can be.
int terminalColumnOf(const TextScreen& screen, const ShownScreen& shown) {
    return std::min(screen.cursorColumn, shown.terminalColumns);
}
int terminalRowOf(const TextScreen& screen, const ShownScreen& shown) {
    return std::clamp(screen.cursorRow - shown.topRow + 1, 1, std::max(1, shown.terminalRows));
}

void placeModelCursor(const TextScreen& screen, ShownScreen& shown, std::string& out) {
    moveTerminalCursor(shown.pen, out, terminalColumnOf(screen, shown),
                       terminalRowOf(screen, shown));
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

void appendFittedText(std::string& out, std::string_view text, int columns, int rows) {
    const auto width = static_cast<std::size_t>(std::max(columns, 1));
    int row = 1;
    while (!text.empty() && row <= rows) {
        std::size_t length = std::min(text.size(), width);
        if (length < text.size()) {
            // Break after the last blank that leaves the line within the width.
            const std::size_t blank = text.substr(0, width + 1).rfind(' ');
            if (blank != std::string_view::npos && blank > 0) {
                length = blank;
            }
        }
        appendCursorMove(out, 1, row);
        out += text.substr(0, length);
        text.remove_prefix(length);
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
        ++row;
    }
}

int firstShownRow(const TextScreen& screen, int terminalRows) {
    int lowestNeeded = screen.cursorRow;
    for (int row = ScreenRows; row > lowestNeeded; --row) {
        const auto first = screen.cells.begin() + cellIndex(1, row);
        if (!std::all_of(first, first + ScreenColumns, isBlank)) {
            lowestNeeded = row;
            break;
        }
    }
    // The cursor comes first: it is where the user's typing shows.
    return std::clamp(lowestNeeded - std::max(terminalRows, 1) + 1, 1, screen.cursorRow);
}

void drawCellChanges(std::span<const TerminalCell> next, std::span<const TerminalCell> shown,
                     const CellArea& area, const OutputCharset& charset, TerminalPen& pen,
                     std::string& out) {
    const bool known = shown.size() == next.size();
    const int lastColumn = std::min(area.terminalColumns, area.left + area.columns - 1);
    for (int row = 1; row <= area.rows && area.top + row - 1 <= area.terminalRows; ++row) {
        for (int column = 1; column <= area.columns && area.left + column - 1 <= lastColumn;
             ++column) {
            const auto index = static_cast<std::size_t>((row - 1) * area.columns + column - 1);
            if (!known || shown[index] != next[index]) {
                drawCell(pen, out, area.left + column - 1, area.top + row - 1, lastColumn,
                         next[index], charset);
            }
        }
    }
}

void drawChanges(const TextScreen& screen, ShownScreen& shown, std::string& out) {
    const int top = firstShownRow(screen, shown.terminalRows);
    // The rows shown move as a whole: everything is drawn again in its new place.
    const bool everything = !shown.cellsKnown || top != shown.topRow;
    shown.topRow = top;
    if (everything) {
        out += HideCursor;
        out += PcCursorShape;
        out += ResetAttributes;
        out += ClearTerminal;
        shown.pen = TerminalPen{-1, -1, 1, 1};
    }
    const int firstRowIndex = cellIndex(1, top);
    const int rows = std::min(ScreenRows - top + 1, std::max(shown.terminalRows, 1));
    const auto count = static_cast<std::size_t>(rows * ScreenColumns);
    std::array<TerminalCell, ScreenColumns * ScreenRows> next;
    std::array<TerminalCell, ScreenColumns * ScreenRows> before;
    for (std::size_t i = 0; i < count; ++i) {
        next[i] = terminalCell(screen.cells[static_cast<std::size_t>(firstRowIndex) + i]);
        before[i] = terminalCell(shown.cells[static_cast<std::size_t>(firstRowIndex) + i]);
    }
    CellArea area;
    area.rows = rows;
    area.terminalColumns = shown.terminalColumns;
    area.terminalRows = shown.terminalRows;
    drawCellChanges(std::span<const TerminalCell>(next.data(), count),
                    everything ? std::span<const TerminalCell>{}
                               : std::span<const TerminalCell>(before.data(), count),
                    area, shown.charset, shown.pen, out);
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
    appendCursorMove(out, terminalColumnOf(screen, shown), terminalRowOf(screen, shown));
    out += ResetAttributes;
    out += "\x1b[";
    appendNumber(out, shown.terminalCursorShape);
    out += " q";
    out += ShowCursor;
}

}  // namespace quillmar
