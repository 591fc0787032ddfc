#pragma once
// The text screen model drawn on a terminal with ANSI sequences in its character set (each PC
// code as its glyph, or as the nearest the set has): in the terminal's
// top-left 80 x 25 cells, on its main screen, each cell placed explicitly so that a wider or
// taller terminal changes nothing. A terminal of fewer rows shows as many rows of the screen as
// it has, from the top, unless that would hide the cursor or a row that holds something: then
// the rows shown end with the lowest of those (at 80 x 24, rows 2 to 25), as far as the cursor
// stays on the terminal.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codepage/output_charset.h"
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
// empty: nothing known, every cell drawn), each symbol as the terminal's character set writes
// it or as the nearest it has. Each cell is placed explicitly, so nothing ever moves on to a
// next row by itself and the terminal never scrolls.
void drawCellChanges(std::span<const TerminalCell> next, std::span<const TerminalCell> shown,
                     const CellArea& area, const OutputCharset& charset, TerminalPen& pen,
                     std::string& out);

// What the terminal shows, as far as the console knows.
struct ShownScreen {
    std::array<ScreenCell, ScreenColumns * ScreenRows> cells{};
    bool cellsKnown = false;  // false: the next drawing repaints everything
    TerminalPen pen;
    // The terminal's size; cells beyond it are not drawn.
    int terminalColumns = ScreenColumns;
    int terminalRows = ScreenRows;
    int topRow = 1;  // the screen's row on the terminal's first row
    // What the terminal's character set shows of each PC code.
    OutputCharset charset;
    // The terminal's own cursor shape (DECSCUSR), as it answered; 0 where it did not.
    int terminalCursorShape = 0;
};

// The screen's row that the terminal's first row shows, for a terminal of terminalRows rows.
int firstShownRow(const TextScreen& screen, int terminalRows);

// The SGR parameter of a PC colour: PC 1 (blue) is ANSI 4, PC 4 (red) ANSI 1, and 8..15 are
// the bright forms.
int ansiForeground(int pcColour);
int ansiBackground(int pcColour);

// The escape sequence that puts the terminal's cursor at (column, row), 1-based.
void appendCursorMove(std::string& out, int column, int row);

// Text set from the terminal's top-left corner in lines that fit its width, broken at blanks
// (a word wider than the terminal is cut), each line placed explicitly; lines past its last row
// are left out, so nothing scrolls.
void appendFittedText(std::string& out, std::string_view text, int columns, int rows);

// Appends what brings the terminal from what it shows to the model, and the model's cursor.
void drawChanges(const TextScreen& screen, ShownScreen& shown, std::string& out);
// After bytes the console did not make: cursor and colours on the terminal are unknown.
void forgetPenAndCursor(ShownScreen& shown);
void forgetCells(ShownScreen& shown);
// While the console draws, the cursor is the PC's underline (set with every full repaint).
// The cursor at the model's cursor, colours, cursor shape and visibility as the terminal had them.
void appendTerminalRestore(const TextScreen& screen, const ShownScreen& shown, std::string& out);

}  // namespace quillmar
