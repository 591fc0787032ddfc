#pragma once
// The graphics screen drawn with the terminal's character cells in its 16 colours, for
// terminals that show no pixels and sessions with no desktop.

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar {

struct ChafaObjects;

struct CellCanvas {
    ChafaObjects* chafa = nullptr;
    int columns = 0;
    int rows = 0;
    std::vector<std::uint8_t> rgba;  // the framebuffer in the palette's colours
};

// False when the canvas cannot be made.
bool openCellCanvas(CellCanvas& canvas, int columns, int rows);
// Appends the framebuffer as rows of coloured symbols, each row but the last ending with a
// carriage return and a line end, starting at the cursor; the caller homes it.
void drawCells(CellCanvas& canvas, const std::uint8_t* framebuffer, std::string& out);
void closeCellCanvas(CellCanvas& canvas);

}  // namespace quillmar
