#include "terminal/screen_output.h"

#include <algorithm>

namespace quillmar {

namespace {

// PC colour bits are blue, green, red; ANSI's are red, green, blue.
constexpr int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::string_view HideCursor = "\x1b[?25l";
// The PC text mode's cursor, a blinking underline, leaves the cell's character visible; the
// way out gives the terminal its own cursor back.
constexpr std::string_view PcCursorShape = "\x1b[3 q";
constexpr std::string_view TerminalCursorShape = "\x1b[0 q";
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
    const PcGlyph& glyph = shown.charset.pcGlyph(cell.character);
    // A block the set lacks is a blank in the block's colour; a bright colour as a background
    // is the terminal's bright background.
    const int foreground = glyph.inverse ? cell.background : cell.foreground;
    const int background = glyph.inverse ? cell.foreground : cell.background;
    if (shown.penForeground != foreground || shown.penBackground != background) {
        out += "\x1b[";
        if (shown.penForeground < 0) {
            out += "0;";
        }
        appendNumber(out, ansiForeground(foreground));
        out += ';';
        appendNumber(out, ansiBackground(background));
        out += 'm';
        shown.penForeground = foreground;
        shown.penBackground = background;
    }
    out += glyph.text();
    // At the terminal's last column the cursor stays put with a wrap pending; from there only
    // an explicit move is safe.
    shown.cursorColumn = column < std::min(ScreenColumns, shown.terminalColumns) ? column + 1 : 0;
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
    moveTerminalCursor(shown, out, terminalColumnOf(screen, shown), terminalRowOf(screen, shown));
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
        shown.penForeground = -1;
        shown.penBackground = -1;
        shown.cursorColumn = 1;
        shown.cursorRow = 1;
    }
    const int lastRow = std::min(ScreenRows, top + shown.terminalRows - 1);
    const int columns = std::min(ScreenColumns, shown.terminalColumns);
    for (int row = top; row <= lastRow; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const auto index = static_cast<std::size_t>(cellIndex(column, row));
            const ScreenCell& cell = screen.cells[index];
            if (everything || shown.cells[index] != cell) {
                drawCell(shown, out, column, row - top + 1, cell);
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
    appendCursorMove(out, terminalColumnOf(screen, shown), terminalRowOf(screen, shown));
    out += ResetAttributes;
    out += TerminalCursorShape;
    out += ShowCursor;
}

}  // namespace quillmar
