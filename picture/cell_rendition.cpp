#include "picture/cell_rendition.h"

#include <algorithm>
#include <string_view>

#include "picture/font8x8.h"
#include "picture/graphics_constants.h"
#include "picture/screen_layout.h"

namespace quillmar {
namespace {

using namespace layout;

constexpr int ViewRows = ViewCells / 2;  // two cells of a view in each character cell
constexpr char32_t FullBlock = U'\u2588';
constexpr char32_t LeftHalfBlock = U'\u258c';
constexpr char32_t UpperHalfBlock = U'\u2580';
constexpr char32_t LowerHalfBlock = U'\u2584';

// Left blocks of one to seven eighths of a cell.
constexpr std::u32string_view LeftEighths = U"\u258f\u258e\u258d\u258c\u258b\u258a\u2589";

struct Renderer {
    const std::uint8_t* framebuffer;
    CellSymbols symbols;
    CellPicture& picture;

    std::uint8_t pixel(int x, int y) const {
        return framebuffer[static_cast<std::size_t>(y) * ScreenWidth + static_cast<std::size_t>(x)];
    }

    void put(int column, int row, char32_t symbol, std::uint8_t colour = ForegroundColour) {
        if (row >= 1 && row <= picture.rows && column >= 1 && column <= picture.columns) {
            picture.cells[static_cast<std::size_t>((row - 1) * picture.columns + column - 1)] =
                Cell{symbol, colour, BackgroundColour};
        }
    }

    // The characters the font drew at the text's place, read glyph by glyph.
    void text(int top, int row) {
        for (int slot = 0; slot < LongestText; ++slot) {
            GlyphRows rows{};
            for (int y = 0; y < GlyphSize; ++y) {
                for (int x = 0; x < GlyphSize; ++x) {
                    if (pixel(TextLeft + slot * GlyphSize + x, top + y) == ForegroundColour) {
                        rows[static_cast<std::size_t>(y)] |= static_cast<std::uint8_t>(0x80 >> x);
                    }
                }
            }
            const char character = characterOf(rows);
            put(TextColumn + slot, row, character == 0 ? U'?' : static_cast<char32_t>(character));
        }
    }

    // Eight bar columns to a cell, with the frame's sides once the frame is drawn.
    void bar(int top, int row) {
        if (pixel(BarLeft, top) != ForegroundColour) {
            return;
        }
        const bool linux = symbols == CellSymbols::LinuxConsole;
        put(BarFrameColumn, row, linux ? U'\u2502' : U'\u2595');
        put(BarFrameColumn + BarCells + 1, row, linux ? U'\u2502' : U'\u258f');
        int columns = 0;
        while (columns < BarColumns && pixel(BarLeft + 1 + columns, top + 1) == BarColour) {
            ++columns;
        }
        for (int cell = 0; cell < BarCells; ++cell) {
            const int eighths = std::min(8, columns - 8 * cell);
            char32_t symbol = U' ';
            if (eighths == 8) {
                symbol = FullBlock;
            } else if (eighths > 0) {
                symbol = linux ? LeftHalfBlock : LeftEighths[static_cast<std::size_t>(eighths - 1)];
            }
            put(BarFrameColumn + 1 + cell, row, symbol, BarColour);
        }
    }

    // The frame once drawn, and each cell of the view as the upper or lower half of a cell.
    void view(int left, int column, int topRow) {
        if (pixel(left, ViewTop) != ForegroundColour) {
            return;
        }
        const int right = column + ViewCells + 1;
        const int bottomRow = topRow + ViewRows + 1;
        put(column, topRow, U'\u250c');
        put(right, topRow, U'\u2510');
        put(column, bottomRow, U'\u2514');
        put(right, bottomRow, U'\u2518');
        for (int c = column + 1; c < right; ++c) {
            put(c, topRow, U'\u2500');
            put(c, bottomRow, U'\u2500');
        }
        for (int r = topRow + 1; r < bottomRow; ++r) {
            put(column, r, U'\u2502');
            put(right, r, U'\u2502');
        }
        for (int y = 1; y <= ViewCells; y += 2) {
            for (int x = 1; x <= ViewCells; ++x) {
                const int px = left + 1 + CellPixels * (x - 1);
                const int py = ViewTop + 1 + CellPixels * (y - 1);
                const bool upper = pixel(px, py) != BackgroundColour;
                const bool lower = pixel(px, py + CellPixels) != BackgroundColour;
                const char32_t symbol = upper && lower ? FullBlock
                                        : upper        ? UpperHalfBlock
                                        : lower        ? LowerHalfBlock
                                                       : U' ';
                put(column + x, topRow + 1 + y / 2, symbol);
            }
        }
    }
};

}  // namespace

CellPlaces cellPlaces(int rows) {
    // Rows of their own for the key and generation bars, which would run together otherwise;
    // "Finished." set apart where there is room, as on the screen.
    const int finished = rows >= CellLayoutRows ? 7 : 6;
    return {1, 3, 4, 5, finished, finished + 1};
}

void renderCells(const std::uint8_t* framebuffer, int rows, CellSymbols symbols,
                 CellPicture& picture) {
    picture.columns = CellLayoutColumns;
    picture.rows = rows;
    picture.cells.assign(static_cast<std::size_t>(picture.columns * picture.rows), Cell{});
    Renderer render{framebuffer, symbols, picture};
    const CellPlaces places = cellPlaces(rows);
    render.text(InitializingTextTop, places.initializingRow);
    render.bar(KeyBarTop, places.initializingRow);
    render.text(GeneratingTextTop, places.generatingRow);
    render.bar(GenerationBarTop, places.generatingRow);
    render.text(HeaderTextTop, places.headerRow);
    render.text(TransformTextTop, places.transformRow);
    render.bar(FileBarTop, places.transformRow);
    render.text(FinishedTextTop, places.finishedRow);
    render.view(InitialViewLeft, InitialViewColumn, places.viewTopRow);
    render.view(EvolvingViewLeft, EvolvingViewColumn, places.viewTopRow);
}

}  // namespace quillmar
