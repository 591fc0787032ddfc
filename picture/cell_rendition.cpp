#include "picture/cell_rendition.h"

#include <algorithm>
#include <string_view>

#include "picture/graphics_constants.h"

namespace quillmar {
namespace {

constexpr int ViewRows = SceneViewCells / 2;  // two cells of a view in each character cell
constexpr char32_t FullBlock = U'\u2588';
constexpr char32_t LeftHalfBlock = U'\u258c';
constexpr char32_t UpperHalfBlock = U'\u2580';
constexpr char32_t LowerHalfBlock = U'\u2584';
constexpr char32_t MediumShade = U'\u2592';

// Left blocks of one to seven eighths of a cell.
constexpr std::u32string_view LeftEighths = U"\u258f\u258e\u258d\u258c\u258b\u258a\u2589";

// The rendition's symbols that Debian's default console fonts all hold, as their Unicode
// tables list them (psfgettable on Lat15, Lat2, Lat7 and Uni1-3 in the Fixed, VGA and
// Terminus faces): none of the half or eighth blocks.
constexpr char32_t DebianConsoleSymbols[] = {U'\u2500', U'\u2502', U'\u250c', U'\u2510',
                                             U'\u2514', U'\u2518', U'\u2588', U'\u2592'};

struct Renderer {
    const CellSymbolSet& symbols;
    CellPicture& picture;

    void put(int column, int row, char32_t symbol, std::uint8_t colour = ForegroundColour) {
        // Writes outside the picture are dropped, so callers need no clipping of their own; column
        // 80 of row 25 lands at index 24 * 80 + 79 = 1999, the last cell.
        if (row >= 1 && row <= picture.rows && column >= 1 && column <= picture.columns) {
            picture.cells[static_cast<std::size_t>((row - 1) * picture.columns + column - 1)] =
                Cell{symbol, colour, BackgroundColour};
        }
    }

    void text(const std::string& text, int row) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Each byte takes one cell, so a two-byte UTF-8 character shows as two question marks.
            put(TextColumn + static_cast<int>(i), row, c >= 0x20 && c < 0x7f ? c : U'?');
        }
    }

    // Eight bar columns to a cell, with the frame's sides once the frame is drawn.
    void bar(const SceneBar& bar, int row) {
        if (!bar.framed) {
            return;
        }
        // The left edge prefers a block on the right side of its cell and the right edge one on
        // the left side, so that both touch the bar.
        put(BarFrameColumn, row, symbols.first({U'\u2595', U'\u2502', U'|'}));
        put(BarFrameColumn + BarCells + 1, row, symbols.first({U'\u258f', U'\u2502', U'|'}));
        // Eighths are used only if all seven can be shown; otherwise one fixed symbol stands for
        // any partly filled cell.
        const bool eighths = std::all_of(LeftEighths.begin(), LeftEighths.end(),
                                         [&](char32_t c) { return symbols.has(c); });
        const char32_t full = symbols.first({FullBlock, U'#'});
        const char32_t part = symbols.first({LeftHalfBlock, MediumShade, U':'});
        const int columns = std::clamp(bar.columns, 0, BarCells * 8);
        for (int cell = 0; cell < BarCells; ++cell) {
            // With 43 columns, cells 0 to 4 are full, cell 5 has 43 - 40 = 3 and takes the
            // three-eighths block, and later cells fall below zero and stay blank.
            const int filled = std::min(8, columns - 8 * cell);
            char32_t symbol = U' ';
            if (filled == 8) {
                symbol = full;
            } else if (filled > 0) {
                symbol = eighths ? LeftEighths[static_cast<std::size_t>(filled - 1)] : part;
            }
            put(BarFrameColumn + 1 + cell, row, symbol, BarColour);
        }
    }

    // The frame once drawn, and each cell of the view as the upper or lower half of a cell.
    void view(const SceneView& view, bool framed, int column, int topRow) {
        if (!framed) {
            return;
        }
        const bool halves = symbols.has(UpperHalfBlock) && symbols.has(LowerHalfBlock);
        const bool wholeCells = !halves && picture.rows >= TallCellLayoutRows;
        const int right = column + SceneViewCells + 1;
        // In a picture of 41 rows the frame starts at row 8 and ends at 8 + 32 + 1 = 41, so the
        // tall form just fits.
        const int bottomRow = topRow + (wholeCells ? SceneViewCells : ViewRows) + 1;
        const char32_t across = symbols.first({U'\u2500', U'-'});
        const char32_t down = symbols.first({U'\u2502', U'|'});
        put(column, topRow, symbols.first({U'\u250c', U'+'}));
        put(right, topRow, symbols.first({U'\u2510', U'+'}));
        put(column, bottomRow, symbols.first({U'\u2514', U'+'}));
        put(right, bottomRow, symbols.first({U'\u2518', U'+'}));
        for (int c = column + 1; c < right; ++c) {
            put(c, topRow, across);
            put(c, bottomRow, across);
        }
        for (int r = topRow + 1; r < bottomRow; ++r) {
            put(column, r, down);
            put(right, r, down);
        }
        const char32_t both = symbols.first({FullBlock, U'#'});
        const char32_t one = symbols.first({MediumShade, U':'});
        if (wholeCells) {
            for (int y = 1; y <= SceneViewCells; ++y) {
                for (int x = 1; x <= SceneViewCells; ++x) {
                    put(column + x, topRow + y, view.at(x, y) != BackgroundColour ? both : U' ');
                }
            }
            return;
        }
        for (int y = 1; y <= SceneViewCells; y += 2) {
            for (int x = 1; x <= SceneViewCells; ++x) {
                const bool upper = view.at(x, y) != BackgroundColour;
                const bool lower = view.at(x, y + 1) != BackgroundColour;
                char32_t symbol = U' ';
                if (upper && lower) {
                    symbol = both;
                } else if (upper || lower) {
                    symbol = !halves ? one : upper ? UpperHalfBlock : LowerHalfBlock;
                }
                // y is odd here, so y / 2 rounds down: 1 gives the first row under the frame's
                // top, 31 the sixteenth.
                put(column + x, topRow + 1 + y / 2, symbol);
            }
        }
    }
};

}  // namespace

CellSymbolSet CellSymbolSet::unicode() {
    CellSymbolSet set;
    set.everything_ = true;
    return set;
}

CellSymbolSet CellSymbolSet::only(std::span<const char32_t> symbols) {
    CellSymbolSet set;
    set.symbols_.assign(symbols.begin(), symbols.end());
    // has() uses a binary search, which needs sorted symbols; the caller's list may come in any
    // order.
    std::sort(set.symbols_.begin(), set.symbols_.end());
    return set;
}

CellSymbolSet CellSymbolSet::debianConsoleFonts() {
    return only(DebianConsoleSymbols);
}

CellSymbolSet CellSymbolSet::limitedTo(std::function<bool(char32_t)> shown) const {
    CellSymbolSet set = *this;
    // Replaces a filter set earlier rather than adding to it.
    set.shown_ = std::move(shown);
    return set;
}

bool CellSymbolSet::has(char32_t symbol) const {
    // ASCII passes before the filter is asked, so a candidate list that ends in ASCII yields
    // something that can be shown.
    if (symbol < 0x80) {
        return true;
    }
    return (everything_ || std::binary_search(symbols_.begin(), symbols_.end(), symbol)) &&
           (!shown_ || shown_(symbol));
}

char32_t CellSymbolSet::first(std::initializer_list<char32_t> candidates) const {
    for (const char32_t c : candidates) {
        if (has(c)) {
            return c;
        }
    }
    // Returned without a check; the list must not be empty.
    return *(candidates.end() - 1);
}

// Without half blocks, 50 rows give 41 and 40 give 25; with them, 50 give 25. Anything under 25
// gives 24, even on a shorter terminal.
int cellLayoutRows(int terminalRows, const CellSymbolSet& symbols) {
    const bool halves = symbols.has(UpperHalfBlock) && symbols.has(LowerHalfBlock);
    if (!halves && terminalRows >= TallCellLayoutRows) {
        return TallCellLayoutRows;
    }
    return terminalRows >= CellLayoutRows ? CellLayoutRows : CompactCellLayoutRows;
}

CellPlaces cellPlaces(int rows) {
    // The screen's rhythm: the four stage texts on rows one after the other, "Finished." set
    // apart by a row where there is room, and a row between the texts and the views.
    const int finished = rows >= CellLayoutRows ? 6 : 5;
    return {1, 2, 3, 4, finished, finished + 2};
}

void renderCells(const OperationScene& scene, int rows, const CellSymbolSet& symbols,
                 CellPicture& picture) {
    picture.columns = CellLayoutColumns;
    picture.rows = rows;
    // Starts from blanks, so nothing of an earlier picture remains where the scene now draws
    // nothing.
    picture.cells.assign(static_cast<std::size_t>(picture.columns * picture.rows), Cell{});
    Renderer render{symbols, picture};
    const CellPlaces places = cellPlaces(rows);
    render.text(scene.text(SceneStage::InitializingKey), places.initializingRow);
    // Drawn after the text, so a framed bar covers text in columns 21 to 38; up to 19 characters
    // stay whole.
    render.bar(scene.bar(SceneBarKind::Key), places.initializingRow);
    render.text(scene.text(SceneStage::GeneratingKey), places.generatingRow);
    render.bar(scene.bar(SceneBarKind::Generation), places.generatingRow);
    render.text(scene.text(SceneStage::Header), places.headerRow);
    render.text(scene.text(SceneStage::Transform), places.transformRow);
    render.bar(scene.bar(SceneBarKind::File), places.transformRow);
    render.text(scene.text(SceneStage::Finished), places.finishedRow);
    render.view(scene.initialView, scene.viewsFramed, InitialViewColumn, places.viewTopRow);
    render.view(scene.evolvingView, scene.viewsFramed, EvolvingViewColumn, places.viewTopRow);
}

}  // namespace quillmar
