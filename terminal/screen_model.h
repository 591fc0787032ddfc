#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// What the console's operations do to the text screen model, apart from any terminal.

#include <cstdint>
#include <string_view>

#include "terminal/text_screen.h"

namespace quillmar {

// Start colours, every cell blank, cursor at (1, 1).
void resetScreen(TextScreen& screen);
// Every cell blank in the current colours, cursor at (1, 1).
void clearCells(TextScreen& screen);
// False, and the cursor stays, for a position off the screen.
bool placeCursor(TextScreen& screen, int column, int row);
void selectForeground(TextScreen& screen, int colour);
// Backgrounds keep three bits: 12 gives 4.
void selectBackground(TextScreen& screen, int colour);

// One character at the cursor, then the cursor moves on, wrapping after column 80 and
// scrolling below row 25. Carriage return, line feed and backspace move the cursor instead;
// a line feed is a whole line end. Returns true when the screen scrolled.
bool putCode(TextScreen& screen, std::uint8_t code);
bool putText(TextScreen& screen, std::string_view text);
// Cursor to column 1 of the next row, scrolling below row 25. Returns true when it scrolled.
bool endLine(TextScreen& screen);
void scrollUp(TextScreen& screen);
// The cell becomes a blank in the current colours; the cursor does not move.
void blankCell(TextScreen& screen, int column, int row);

}  // namespace quillmar
