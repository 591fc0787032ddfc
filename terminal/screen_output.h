#pragma once
// The text screen model drawn on a terminal with ANSI sequences and UTF-8: in the terminal's
// top-left 80 x 25 cells, on its main screen, each cell placed explicitly so that a wider or
// taller terminal changes nothing.

#include <cstdint>
#include <span>
#include <string>

#include "terminal/text_screen.h"

namespace quillmar {

// The colours the terminal draws in and where its cursor stands, as far as known.
struct TerminalPen {
    int foreground = -1;  // -1: unknown
    int background = -1;
    int cursorColumn = 0;  // 0: unknown
    int cursorRow = 0;
};

// One character cell as the terminal shows it: a Unicode symbol in two PC colours.
struct TerminalCell {
    char32_t symbol = U' ';
    std::uint8_t foreground = StartForeground;
    std::uint8_t background = StartBackground;

    bool operator==(const TerminalCell&) const = default;
};

// A block of cells, row by row, and where its top-left cell stands on the terminal (1-based);
// cells beyond the terminal's size are not drawn.
struct CellArea {
    int columns = ScreenColumns;
    int rows = ScreenRows;
    int left = 1;
    int top = 1;
    int terminalColumns = ScreenColumns;
    int terminalRows = ScreenRows;
};

// Appends what brings the terminal from shown to next (both area.columns x area.rows; shown
// empty: nothing known, every cell drawn). Each cell is placed explicitly, so nothing ever
// moves on to a next row by itself and the terminal never scrolls.
void drawCellChanges(std::span<const TerminalCell> next, std::span<const TerminalCell> shown,
                     const CellArea& area, TerminalPen& pen, std::string& out);

// What the terminal shows, as far as the console knows.
struct ShownScreen {
    std::array<ScreenCell, ScreenColumns * ScreenRows> cells{};
    bool cellsKnown = false;  // false: the next drawing repaints everything
    TerminalPen pen;
    // The terminal's size; cells beyond it are not drawn.
    int terminalColumns = ScreenColumns;
    int terminalRows = ScreenRows;
};

// The SGR parameter of a PC colour: PC 1 (blue) is ANSI 4, PC 4 (red) ANSI 1, and 8..15 are
// the bright forms.
int ansiForeground(int pcColour);
int ansiBackground(int pcColour);

// The escape sequence that puts the terminal's cursor at (column, row), 1-based.
void appendCursorMove(std::string& out, int column, int row);

// Appends what brings the terminal from what it shows to the model, and the model's cursor.
void drawChanges(const TextScreen& screen, ShownScreen& shown, std::string& out);
// After bytes the console did not make: cursor and colours on the terminal are unknown.
void forgetPenAndCursor(ShownScreen& shown);
void forgetCells(ShownScreen& shown);
// The cursor at the model's cursor, colours and cursor visibility as the terminal had them.
void appendTerminalRestore(const TextScreen& screen, const ShownScreen& shown, std::string& out);

}  // namespace quillmar
