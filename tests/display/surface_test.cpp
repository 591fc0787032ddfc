/*
 * Draws lines, rectangles, single pixels and text on a 640 by 480 surface in memory and compares
 * the pixels that end up lit with the expected ones. The fixture enters graphics mode before each
 * of its tests, and lit() reads the whole screen back as a set of points, so a stray pixel counts
 * as much as a missing one. The font is also checked by itself, as its rows serve as the reference
 * for drawn text. The last tests cover the failure texts and a surface that gets no memory.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "display/graphics_surface.h"
#include "picture/font8x8.h"
#include "tests/support/test_display.h"

namespace quillmar {
namespace {

// std::set needs the ordering, by x and then y; comparing two sets needs the equality.
struct Point {
    int x;
    int y;
    bool operator<(const Point& other) const { return x != other.x ? x < other.x : y < other.y; }
    bool operator==(const Point&) const = default;
};

// The surface is built from the quiet console, so quiet must stay declared before it: members are
// constructed in order of declaration and destroyed in reverse.
class SurfaceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(enterGraphicsMode(surface), 0); }

    // Any colour but 0 counts as lit, so tests that care about the colour ask pixel() as well.
    std::set<Point> lit() const {
        std::set<Point> points;
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                if (surface.pixel(x, y) != 0) {
                    points.insert({x, y});
                }
            }
        }
        return points;
    }

    test::QuietConsole quiet;
    GraphicsSurface surface{quiet.console(), test::testDisplay()};
};

TEST_F(SurfaceTest, EntersOnABlackScreenDrawingInWhite) {
    EXPECT_TRUE(lit().empty());
    // A line whose ends coincide still draws its one pixel.
    drawLine(surface, 3, 4, 3, 4);
    EXPECT_EQ(surface.pixel(3, 4), 15);
}

TEST_F(SurfaceTest, LinesIncludeBothEndPoints) {
    struct Case {
        int x1, y1, x2, y2;
        std::vector<Point> points;
    };
    // The longer axis takes one pixel a step. Where the other axis falls exactly halfway, the
    // pixel goes towards the end point: from 4,0 to 0,2 the height at x = 3 is 0.5 and becomes 1,
    // and at x = 1 it is 1.5 and becomes 2.
    const std::vector<Case> cases = {
        {10, 5, 13, 5, {{10, 5}, {11, 5}, {12, 5}, {13, 5}}},
        {7, 9, 7, 6, {{7, 6}, {7, 7}, {7, 8}, {7, 9}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {4, 0, 0, 2, {{4, 0}, {3, 1}, {2, 1}, {1, 2}, {0, 2}}},
        {0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
    };
    for (const Case& c : cases) {
        // Entering graphics mode again blanks the screen; otherwise the previous case's line would
        // still be in lit().
        SetUp();
        drawLine(surface, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(lit(), std::set<Point>(c.points.begin(), c.points.end()))
            << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    }
}

TEST_F(SurfaceTest, DrawingIsClippedToTheScreen) {
    drawLine(surface, -5, 10, 2, 10);
    drawLine(surface, 635, 479, 650, 479);
    // These ends lie 3,000,000,000 apart, more than a 32-bit int holds, so clipping has to work
    // out distances in a wider type.
    drawLine(surface, 600, -1000000000, 600, 2000000000);
    drawLine(surface, -2000000000, -2000000000, 2000000000, 2000000000);
    putPixel(surface, 640, 0, 15);
    putPixel(surface, -1, 0, 15);
    // Only the glyph's first four columns and rows fit, at 636 to 639 and 476 to 479.
    drawText(surface, 636, 476, "W");
    const std::set<Point> points = lit();
    EXPECT_TRUE(points.count({0, 10}) && points.count({2, 10}) && !points.count({3, 10}));
    EXPECT_TRUE(points.count({639, 479}) && points.count({635, 479}));
    EXPECT_TRUE(points.count({600, 0}) && points.count({600, 479}));
    EXPECT_TRUE(points.count({0, 0}) && points.count({479, 479}) && !points.count({480, 479}));
    EXPECT_TRUE(points.count({637, 476}));  // the W's left stroke, cut by the screen's edges
}

TEST_F(SurfaceTest, RectangleIsAnOutlineInTheDrawingColour) {
    setColor(surface, 1);
    drawRectangle(surface, 20, 10, 24, 13);
    std::set<Point> expected;
    // The corners are inserted by both loops and the set merges them, leaving 14 points.
    for (int x = 20; x <= 24; ++x) {
        expected.insert({x, 10});
        expected.insert({x, 13});
    }
    for (int y = 10; y <= 13; ++y) {
        expected.insert({20, y});
        expected.insert({24, y});
    }
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(surface.pixel(20, 10), 1);
}

TEST_F(SurfaceTest, PutPixelLeavesTheDrawingColour) {
    setColor(surface, 1);
    putPixel(surface, 5, 5, 15);
    drawLine(surface, 6, 5, 6, 5);
    EXPECT_EQ(surface.pixel(5, 5), 15);
    EXPECT_EQ(surface.pixel(6, 5), 1);
}

TEST_F(SurfaceTest, TextIsEightPixelsACharacterFromItsTopLeft) {
    drawText(surface, 100, 50, "Hi");
    for (const Point& p : lit()) {
        EXPECT_TRUE(p.x >= 100 && p.x < 116 && p.y >= 50 && p.y < 58) << p.x << "," << p.y;
        const int column = (p.x - 100) % 8;
        const GlyphRows& rows = glyphRows(p.x < 108 ? 'H' : 'i');
        // The top bit of a row is its leftmost pixel: x = 109 is column 1 of the 'i', tested with
        // 0x40.
        EXPECT_TRUE(rows[static_cast<std::size_t>(p.y - 50)] & (0x80 >> column));
    }
    // With nothing drawn, the loop above would pass without checking a point.
    EXPECT_FALSE(lit().empty());
}

TEST(Font, EveryPrintableCharacterHasItsOwnShapeInsideItsCell) {
    std::set<GlyphRows> shapes;
    for (int c = 33; c <= 126; ++c) {
        const GlyphRows& rows = glyphRows(static_cast<unsigned char>(c));
        int pixels = 0;
        for (std::uint8_t row : rows) {
            // The lowest bit is the cell's last column; kept clear, it leaves a gap between
            // neighbours.
            EXPECT_EQ(row & 0x01, 0) << "character " << c << " reaches the next one";
            pixels += __builtin_popcount(row);
        }
        EXPECT_GT(pixels, 0) << "character " << c;
        shapes.insert(rows);
    }
    // Two characters with the same shape would merge in the set and bring the count below 126 - 33
    // + 1 = 94.
    EXPECT_EQ(shapes.size(), 94u);
    EXPECT_EQ(glyphRows(' '), GlyphRows{});
    EXPECT_EQ(glyphRows(127), GlyphRows{});
}

TEST(GraphicsFailure, ReasonTexts) {
    // Codes without a text of their own fall back to the bare number, positive ones included.
    EXPECT_EQ(describeFailure(-5), "Not enough memory to load driver");
    EXPECT_EQ(describeFailure(-1), "Graphics error (-1)");
    EXPECT_EQ(describeFailure(3), "Graphics error (3)");
    EXPECT_EQ(describeFailure(255), "Graphics error (255)");
}

TEST(GraphicsFailure, NoFramebufferMemoryFailsWithMinusFive) {
    test::QuietConsole quiet;
    // The third argument supplies the framebuffer; this one returns a null pointer to stand for
    // exhausted memory.
    GraphicsSurface surface(quiet.console(), test::testDisplay(),
                            [](std::size_t) { return std::unique_ptr<std::uint8_t[]>{}; });
    EXPECT_EQ(enterGraphicsMode(surface), -5);
    EXPECT_EQ(surface.pixels, nullptr);
    drawLine(surface, 0, 0, 10, 10);  // outside graphics mode drawing does nothing
}

}  // namespace
}  // namespace quillmar
