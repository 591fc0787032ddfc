/*
 * Checks scenes and glyphs rendered below full size. SceneScale turns a picture width into
 * positions, cell sizes and glyph sizes, and the tests compute the expected pixels from it and
 * compare them with what renderScene paints. Glyphs must stay distinct, view cells must be even
 * squares inside one-pixel frames, and bars must fill in proportion without touching their frames.
 */
#include "picture/scene_rendering.h"

#include <gtest/gtest.h>

#include <vector>

#include "picture/graphics_constants.h"
#include "picture/screen_layout.h"

namespace quillmar {
namespace {

using namespace layout;

// The widths a picture below 1:1 gets in xterm with its 6 x 13 font: 80 columns (0.75) and
// 100 columns (0.94), and one far smaller.
constexpr int SmallWidths[] = {480, 600, 320};

// Condenses the full-size glyph to the columns and rows that the scale allots at this width.
GlyphRows glyphAt(int width, unsigned char c) {
    const SceneScale scale{width};
    return condensedGlyph(glyphRows(c), scale.glyphColumns(), scale.glyphRows());
}

TEST(SceneRendering, LettersThatDifferOnTheScreenDifferSmaller) {
    // The width of 320 is left out here: letters are held to staying distinct only at the two
    // larger sizes.
    for (const int width : {480, 600}) {
        for (int a = FirstGlyph; a <= LastGlyph; ++a) {
            for (int b = a + 1; b <= LastGlyph; ++b) {
                const auto ca = static_cast<unsigned char>(a);
                const auto cb = static_cast<unsigned char>(b);
                // Characters that already look the same at full size are passed over, as no
                // smaller form could part them.
                if (glyphRows(ca) != glyphRows(cb)) {
                    EXPECT_NE(glyphAt(width, ca), glyphAt(width, cb))
                        << "'" << ca << "' and '" << cb << "' at width " << width;
                }
            }
        }
    }
    // A letter of the usual five columns keeps every pixel and one blank column of the three.
    EXPECT_EQ(glyphAt(480, 'e'), (GlyphRows{0, 0, 0x38, 0x44, 0x7c, 0x40, 0x38, 0}));
}

TEST(SceneRendering, ViewCellsAreWholePixelsOfOneColour) {
    OperationScene scene;
    scene.viewsFramed = true;
    for (int x = 1; x <= SceneViewCells; ++x) {
        for (int y = 1; y <= SceneViewCells; ++y) {
            // Neighbouring cells differ in an uneven pattern, so a cell painted one pixel off or
            // swapped in x and y would show.
            scene.initialView.set(x, y, (x * 5 + y * 3) % 7 < 3 ? 15 : 0);
            scene.evolvingView.set(x, y, (x + 2 * y) % 3 == 0 ? 15 : 0);
        }
    }
    for (const int width : SmallWidths) {
        const int height = width * ScreenHeight / ScreenWidth;
        std::vector<std::uint8_t> picture;
        renderScene(scene, width, height, picture);
        auto at = [&](int x, int y) { return picture[static_cast<std::size_t>(y * width + x)]; };
        const SceneScale scale{width};
        const int cell = scale.viewCellPixels();
        const int top = scale.at(ViewTop);
        // Left of every pixel, so the first view passes the check below as long as it starts
        // inside the picture; the second must then start beyond the first one's right side.
        int previousRight = -1;
        for (const auto& [screenLeft, view] : {std::pair{InitialViewLeft, &scene.initialView},
                                               std::pair{EvolvingViewLeft, &scene.evolvingView}}) {
            const int left = scale.at(screenLeft);
            // The frame is one pixel thick at any scale, with whole cells between its sides: right
            // lies one past the last cell pixel.
            const int right = left + ViewCells * cell + 1;
            ASSERT_LT(previousRight, left) << "the views apart at width " << width;
            ASSERT_LT(right, width);
            previousRight = right;
            for (int i = 0; i <= ViewCells * cell + 1; ++i) {
                ASSERT_EQ(at(left + i, top), 15);
                ASSERT_EQ(at(left + i, top + ViewCells * cell + 1), 15);
                ASSERT_EQ(at(left, top + i), 15);
                ASSERT_EQ(at(right, top + i), 15);
            }
            for (int y = 1; y <= ViewCells; ++y) {
                for (int x = 1; x <= ViewCells; ++x) {
                    for (int dy = 0; dy < cell; ++dy) {
                        for (int dx = 0; dx < cell; ++dx) {
                            ASSERT_EQ(
                                at(left + 1 + (x - 1) * cell + dx, top + 1 + (y - 1) * cell + dy),
                                view->at(x, y))
                                << "cell " << x << "," << y << " at width " << width;
                        }
                    }
                }
            }
        }
    }
}

TEST(SceneRendering, BarsShowEveryColumnStartedAndFillTheirFrames) {
    for (const int width : SmallWidths) {
        const SceneScale scale{width};
        const int left = scale.at(BarLeft);
        // The pixels strictly between the two frame sides, the most a bar can light.
        const int inside = scale.at(BarRight) - left - 1;
        const int row = scale.at(FileBarTop) + 1;
        // The fill is rounded up, so a single step of 128 already lights a pixel. Half of an
        // inside of 97 pixels would light 49, and a full bar lights all of it.
        for (const auto& [columns, lit] :
             {std::pair{0, 0}, std::pair{1, 1}, std::pair{64, (inside + 1) / 2},
              std::pair{128, inside}}) {
            OperationScene scene;
            scene.bar(SceneBarKind::File) = {true, columns};
            std::vector<std::uint8_t> picture;
            // The height is the same for every width here, as the scale follows from the width
            // alone.
            renderScene(scene, width, 200, picture);
            int blue = 0;
            for (int x = left + 1; x < left + 1 + inside; ++x) {
                blue += picture[static_cast<std::size_t>(row * width + x)] == BarColour;
            }
            EXPECT_EQ(blue, lit) << columns << " columns at width " << width;
            // Both frame sides must stay white, even when the bar is full and reaches right up to
            // them.
            EXPECT_EQ(picture[static_cast<std::size_t>(row * width + left)], 15);
            EXPECT_EQ(picture[static_cast<std::size_t>(row * width + left + inside + 1)], 15);
        }
    }
}

}  // namespace
}  // namespace quillmar
