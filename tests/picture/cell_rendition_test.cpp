#include "picture/cell_rendition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/font8x8.h"
#include "picture/graphics_constants.h"
#include "picture/screen_layout.h"

namespace quillmar {
namespace {

using namespace layout;

// A framebuffer drawn by hand at the layout's places.
struct Screen {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(ScreenWidth * ScreenHeight, 0);

    void set(int x, int y, std::uint8_t colour) {
        pixels[static_cast<std::size_t>(y * ScreenWidth + x)] = colour;
    }
    void text(int top, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const GlyphRows& rows = glyphRows(static_cast<unsigned char>(text[i]));
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    if (rows[static_cast<std::size_t>(y)] & (0x80 >> x)) {
                        set(TextLeft + 8 * static_cast<int>(i) + x, top + y, 15);
                    }
                }
            }
        }
    }
    void bar(int top, int columns) {
        for (int x = BarLeft; x <= BarRight; ++x) {
            set(x, top, 15);
            set(x, top + BarHeight, 15);
        }
        for (int c = 0; c < columns; ++c) {
            for (int y = top + 1; y < top + BarHeight; ++y) {
                set(BarLeft + 1 + c, y, 1);
            }
        }
    }
    void viewFrame(int left) {
        for (int i = 0; i <= ViewSize; ++i) {
            set(left + i, ViewTop, 15);
            set(left + i, ViewTop + ViewSize, 15);
            set(left, ViewTop + i, 15);
            set(left + ViewSize, ViewTop + i, 15);
        }
    }
    void cell(int left, int x, int y) {
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                set(left + 1 + 2 * (x - 1) + dx, ViewTop + 1 + 2 * (y - 1) + dy, 15);
            }
        }
    }
};

std::string rowText(const CellPicture& picture, int row, int first, int last) {
    std::u32string text;
    for (int column = first; column <= last; ++column) {
        text += picture.at(column, row).symbol;
    }
    std::string out;
    for (char32_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '#';
    }
    return out;
}

TEST(CellRendition, ReadsTheLayoutBackIntoCellsOfItsOwn) {
    Screen screen;
    screen.text(InitializingTextTop, "Initializing key.");
    screen.bar(KeyBarTop, 128);
    screen.text(GeneratingTextTop, "Generating key.");
    screen.bar(GenerationBarTop, 13);  // one full cell and five eighths
    screen.viewFrame(InitialViewLeft);
    screen.viewFrame(EvolvingViewLeft);
    screen.cell(InitialViewLeft, 1, 1);    // upper half of the first cell
    screen.cell(InitialViewLeft, 32, 32);  // lower half of the last
    screen.cell(EvolvingViewLeft, 5, 3);
    screen.cell(EvolvingViewLeft, 5, 4);  // both halves

    CellPicture picture;
    renderCells(screen.pixels.data(), CellLayoutRows, CellSymbols::Unicode, picture);
    const CellPlaces places = cellPlaces(CellLayoutRows);
    EXPECT_EQ(rowText(picture, places.initializingRow, 2, 18), "Initializing key.");
    EXPECT_EQ(rowText(picture, places.generatingRow, 2, 18), "Generating key.  ");
    // The header and the file bar are not drawn yet: nothing stands at their places.
    EXPECT_EQ(rowText(picture, places.transformRow, 1, 80), std::string(80, ' '));
    EXPECT_EQ(rowText(picture, places.finishedRow, 1, 80), std::string(80, ' '));

    EXPECT_EQ(picture.at(21, places.initializingRow).symbol, U'\u2595');
    EXPECT_EQ(picture.at(38, places.initializingRow).symbol, U'\u258f');
    for (int column = 22; column <= 37; ++column) {
        EXPECT_EQ(picture.at(column, places.initializingRow), (Cell{U'\u2588', 1, 0}));
    }
    EXPECT_EQ(picture.at(22, places.generatingRow), (Cell{U'\u2588', 1, 0}));
    EXPECT_EQ(picture.at(23, places.generatingRow), (Cell{U'\u258b', 1, 0}));
    EXPECT_EQ(picture.at(24, places.generatingRow).symbol, U' ');

    const int top = places.viewTopRow;
    EXPECT_EQ(picture.at(InitialViewColumn, top).symbol, U'\u250c');
    EXPECT_EQ(picture.at(EvolvingViewColumn + 33, top + 17).symbol, U'\u2518');
    EXPECT_EQ(picture.at(InitialViewColumn + 1, top + 1), (Cell{U'\u2580', 15, 0}));
    EXPECT_EQ(picture.at(InitialViewColumn + 32, top + 16), (Cell{U'\u2584', 15, 0}));
    EXPECT_EQ(picture.at(EvolvingViewColumn + 5, top + 2), (Cell{U'\u2588', 15, 0}));
    int lit = 0;
    for (const Cell& cell : picture.cells) {
        lit += cell.symbol == U'\u2580' || cell.symbol == U'\u2584' ||
               (cell.symbol == U'\u2588' && cell.foreground == 15);
    }
    EXPECT_EQ(lit, 3);
}

TEST(CellRendition, ShortTerminalsAndTheLinuxConsole) {
    Screen screen;
    screen.bar(FileBarTop, 29);  // three full cells and five eighths
    screen.text(FinishedTextTop, "Finished.");
    CellPicture picture;
    renderCells(screen.pixels.data(), CompactCellLayoutRows, CellSymbols::LinuxConsole, picture);
    const CellPlaces places = cellPlaces(CompactCellLayoutRows);
    EXPECT_EQ(places.viewTopRow + 17, CompactCellLayoutRows);
    EXPECT_EQ(cellPlaces(CellLayoutRows).viewTopRow + 17, CellLayoutRows);
    EXPECT_EQ(rowText(picture, places.finishedRow, 2, 10), "Finished.");
    // Only symbols of the PC's character set: a partial cell as a half block.
    EXPECT_EQ(picture.at(21, places.transformRow).symbol, U'\u2502');
    EXPECT_EQ(picture.at(24, places.transformRow).symbol, U'\u2588');
    EXPECT_EQ(picture.at(25, places.transformRow).symbol, U'\u258c');
    EXPECT_EQ(picture.at(26, places.transformRow).symbol, U' ');
}

}  // namespace
}  // namespace quillmar
