#pragma once
// The graphics screen for a terminal's character cells: not a picture made smaller, but the
// layout's elements read back from the framebuffer and set in cells of their own, the stage
// texts as text, the bars in eighths of a cell, each cell of the two views as half a cell.

#include <cstdint>
#include <vector>

namespace quillmar {

inline constexpr int CellLayoutColumns = 80;
// The full layout; a terminal one row shorter gets it without the gap above "Finished.".
inline constexpr int CellLayoutRows = 25;
inline constexpr int CompactCellLayoutRows = 24;

// The Unicode block elements, or only what the Linux console's usual fonts hold (the PC's
// character set): partial bar cells then show as half blocks.
enum class CellSymbols { Unicode, LinuxConsole };

struct Cell {
    char32_t symbol = U' ';
    std::uint8_t foreground = 15;  // colour numbers of the palette
    std::uint8_t background = 0;

    bool operator==(const Cell&) const = default;
};

struct CellPicture {
    int columns = CellLayoutColumns;
    int rows = CellLayoutRows;
    std::vector<Cell> cells;  // row by row

    // 1-based, as the terminal counts.
    const Cell& at(int column, int row) const {
        return cells[static_cast<std::size_t>((row - 1) * columns + column - 1)];
    }
};

// Where the elements go, in cells of the rendition (1-based).
struct CellPlaces {
    int initializingRow, generatingRow, headerRow, transformRow, finishedRow;
    int viewTopRow;  // the views' frame; their 16 rows of cells below it
};
CellPlaces cellPlaces(int rows);
inline constexpr int TextColumn = 2;
inline constexpr int BarFrameColumn = 21;  // the 16 bar cells follow, then the right edge
inline constexpr int BarCells = 16;
inline constexpr int InitialViewColumn = 5;  // frames, 34 cells across
inline constexpr int EvolvingViewColumn = 43;

// The framebuffer (640 x 480 colour numbers) in a rendition of CellLayoutRows or
// CompactCellLayoutRows rows.
void renderCells(const std::uint8_t* framebuffer, int rows, CellSymbols symbols,
                 CellPicture& picture);

}  // namespace quillmar
