/*
 * Draws a partly white screen through a cell canvas of 80 by 25 and inspects the escape sequences
 * it writes.
 */
#include "picture/cell_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture/graphics_constants.h"

namespace quillmar {
namespace {

TEST(CellCanvas, CoversTheWholeTerminalInSixteenColours) {
    std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
    for (int y = 0; y < 240; ++y) {
        // Only the left 320 pixels of the top 240 rows are white; the rest stays colour 0.
        std::fill_n(screen.begin() + y * ScreenWidth, 320, std::uint8_t{15});
    }
    CellCanvas canvas;
    ASSERT_TRUE(openCellCanvas(canvas, 80, 25));
    std::string out;
    drawCells(canvas, screen.data(), out);
    closeCellCanvas(canvas);

    // 25 rows need 24 line breaks; one more after the last row would scroll a 25-row terminal.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24);
    EXPECT_EQ(out.find("\x1b[38;2"), std::string::npos);  // no direct colours
    EXPECT_EQ(out.find("\x1b[48;5"), std::string::npos);  // nor the 256-colour palette
    // White may be set as a bright foreground, a bright background or the plain foreground.
    const bool whiteShown = out.find("97m") != std::string::npos ||
                            out.find("107m") != std::string::npos ||
                            out.find("37m") != std::string::npos;
    EXPECT_TRUE(whiteShown) << out.substr(0, 200);
}

}  // namespace
}  // namespace quillmar
