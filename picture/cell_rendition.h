#pragma once
// The operation's screen in a terminal's character cells: not a picture made smaller, but the
// scene's elements set in cells of their own, the stage texts as text, the bars in eighths of
// a cell, each cell of the two views as half a cell, each with what the terminal can show.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "picture/operation_scene.h"

namespace quillmar {

inline constexpr int CellLayoutColumns = 80;
// The full layout; a terminal one row shorter gets it without the gap above "Finished.".
inline constexpr int CellLayoutRows = 25;
inline constexpr int CompactCellLayoutRows = 24;
// Without half blocks, a terminal this tall gets each view cell as a character cell of its own.
inline constexpr int TallCellLayoutRows = 41;

// The symbols beyond ASCII that a terminal can show: every block and box symbol a UTF-8
// terminal's fonts have, or what a console font holds. ASCII is always there.
class CellSymbolSet {
  public:
    static CellSymbolSet unicode();
    static CellSymbolSet only(std::span<const char32_t> symbols);
    // What every Debian default console font (Lat15, Lat2, Lat7, Uni1-3; Fixed, VGA,
    // Terminus) holds of the symbols the rendition uses.
    static CellSymbolSet debianConsoleFonts();

    // The symbols of this set that shown also takes: what the terminal's character set can
    // write of them.
    CellSymbolSet limitedTo(std::function<bool(char32_t)> shown) const;

    bool has(char32_t symbol) const;
    // The first of the candidates this set has; the last candidate is taken where it has none.
    char32_t first(std::initializer_list<char32_t> candidates) const;

  private:
    bool everything_ = false;
    std::vector<char32_t> symbols_;        // sorted
    std::function<bool(char32_t)> shown_;  // empty: every symbol of the set
};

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

// The rows of the rendition for a terminal of terminalRows rows.
int cellLayoutRows(int terminalRows, const CellSymbolSet& symbols);

// The scene in a rendition of cellLayoutRows rows. Where the symbols lack half blocks, the
// views take a character cell for each of their cells in a TallCellLayoutRows rendition, a
// full block or a blank; in a shorter one the two view cells of a character cell show as a
// full block when both live and as a shade when one does.
void renderCells(const OperationScene& scene, int rows, const CellSymbolSet& symbols,
                 CellPicture& picture);

}  // namespace quillmar
