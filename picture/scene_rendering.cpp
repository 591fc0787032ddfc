/*
 * Draws an operation scene directly at the size asked for. renderScene derives positions and sizes
 * from the width through SceneScale; the height only decides where the canvas cuts off. It clears
 * the picture, then draws texts, bars and views through Canvas. Glyphs are thinned beforehand by
 * condensedGlyph, which turns each one into columns so that condense can drop those it needs
 * least.
 */
#include "picture/scene_rendering.h"

#include <algorithm>
#include <array>
#include <string>

#include "picture/graphics_constants.h"
#include "picture/screen_layout.h"

namespace quillmar {
namespace {

using namespace layout;

// One line of a glyph, across (a column) or down (a row), as the bits of its pixels.
using Lines = std::vector<std::uint8_t>;

// Leaves out lines until count are left, as condensedGlyph describes.
void condense(Lines& lines, int count) {
    // One line goes per pass and the blanks are counted afresh, since a removal can change which
    // rule applies next. The count must be at least 1, which condensedGlyph's clamp ensures.
    while (static_cast<int>(lines.size()) > count) {
        const auto size = static_cast<int>(lines.size());
        int leading = 0;
        while (leading < size && lines[static_cast<std::size_t>(leading)] == 0) {
            ++leading;
        }
        int trailing = 0;
        while (trailing < size - leading &&
               lines[static_cast<std::size_t>(size - 1 - trailing)] == 0) {
            ++trailing;
        }
        int drop = -1;
        // One blank line in all may stay. With one blank before and two after, the last line goes,
        // then on the tie the last again, leaving the one in front. An all-blank glyph counts as
        // leading only and loses its first line.
        if (leading + trailing > 1) {
            drop = trailing >= leading ? size - 1 : 0;  // the letter kept near its middle
        }
        for (int i = leading; drop < 0 && i + 1 < size - trailing; ++i) {
            if (lines[static_cast<std::size_t>(i)] == lines[static_cast<std::size_t>(i + 1)]) {
                drop = i;
            }
        }
        // No blank to spare and no twins: the line with the fewest lit pixels goes, the first of
        // them on a tie.
        if (drop < 0) {
            drop = leading;
            for (int i = leading; i < size - trailing; ++i) {
                if (__builtin_popcount(lines[static_cast<std::size_t>(i)]) <
                    __builtin_popcount(lines[static_cast<std::size_t>(drop)])) {
                    drop = i;
                }
            }
        }
        lines.erase(lines.begin() + drop);
    }
}

struct Canvas {
    int width;
    int height;
    std::vector<std::uint8_t>& pixels;

    // Edges are inclusive, and what lies outside the canvas is clipped, so a scene can run past
    // the bottom of a short picture.
    void fill(int left, int top, int right, int bottom, std::uint8_t colour) {
        for (int y = std::max(top, 0); y <= std::min(bottom, height - 1); ++y) {
            for (int x = std::max(left, 0); x <= std::min(right, width - 1); ++x) {
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)] = colour;
            }
        }
    }
    void frame(int left, int top, int right, int bottom) {
        fill(left, top, right, top, ForegroundColour);
        fill(left, bottom, right, bottom, ForegroundColour);
        fill(left, top, left, bottom, ForegroundColour);
        fill(right, top, right, bottom, ForegroundColour);
    }
};

}  // namespace

GlyphRows condensedGlyph(const GlyphRows& glyph, int columns, int rows) {
    // Rows are taken alike for every glyph, so that the letters keep one baseline.
    const int height = std::clamp(rows, 1, GlyphSize);
    // Each entry is one column, its top row in bit 7: the glyph turned on its side. With height 6
    // the rows taken are 0, 1, 2, 4, 5 and 6.
    Lines across(GlyphSize);
    for (int column = 0; column < GlyphSize; ++column) {
        for (int row = 0; row < height; ++row) {
            const std::uint8_t bits = glyph[static_cast<std::size_t>(row * GlyphSize / height)];
            if ((bits & (0x80 >> column)) != 0) {
                across[static_cast<std::size_t>(column)] |= static_cast<std::uint8_t>(0x80 >> row);
            }
        }
    }
    condense(across, std::clamp(columns, 1, GlyphSize));
    // Turned upright again, the kept columns packed to the left and the remaining bits zero.
    GlyphRows out{};
    for (std::size_t column = 0; column < across.size(); ++column) {
        for (int row = 0; row < height; ++row) {
            if ((across[column] & (0x80 >> row)) != 0) {
                out[static_cast<std::size_t>(row)] |= static_cast<std::uint8_t>(0x80 >> column);
            }
        }
    }
    return out;
}

int SceneScale::at(int screenCoordinate) const {
    // Rounds down, with the product in 64 bits so that it cannot overflow: at width 400,
    // coordinate 500 becomes 312.
    return static_cast<int>(static_cast<long long>(screenCoordinate) * width / ScreenWidth);
}

int SceneScale::glyphColumns() const {
    // Width 400 gives 5 columns; above 640 the glyphs stay 8 wide.
    return std::clamp(at(GlyphSize), 1, GlyphSize);
}

int SceneScale::glyphRows() const {
    // Full height while the texts, 20 pixels apart on the screen, keep a row between them.
    const int spacing = at(GeneratingTextTop) - at(InitializingTextTop);
    // At width 200 the two text tops are 9 and 3, a spacing of 6, so glyphs get 5 rows; at width
    // 400 the spacing is 12 and all 8 stay.
    return spacing > GlyphSize ? GlyphSize : std::clamp(spacing - 1, 1, GlyphSize);
}

int SceneScale::viewCellPixels() const {
    // As on the screen where both views keep a gap between them and fit across; smaller only
    // where they would not.
    const int room =
        std::min(at(EvolvingViewLeft) - at(InitialViewLeft) - 1, width - 1 - at(EvolvingViewLeft));
    // The 2 taken off are the frame's two sides. At width 640 the room is 99, which gives 3,
    // capped to 2; at width 400 it is 61, which gives 1.
    return std::clamp((room - 2) / ViewCells, 1, CellPixels);
}

void renderScene(const OperationScene& scene, int width, int height,
                 std::vector<std::uint8_t>& picture) {
    picture.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                   BackgroundColour);
    Canvas canvas{width, height, picture};
    const SceneScale scale{width};

    constexpr std::array<int, SceneStages> textTops = {
        InitializingTextTop, GeneratingTextTop, HeaderTextTop, TransformTextTop, FinishedTextTop};
    const int columns = scale.glyphColumns();
    const int rows = scale.glyphRows();
    std::array<GlyphRows, LastGlyph - FirstGlyph + 1> glyphs{};
    for (int c = FirstGlyph; c <= LastGlyph; ++c) {
        glyphs[static_cast<std::size_t>(c - FirstGlyph)] =
            condensedGlyph(glyphRows(static_cast<unsigned char>(c)), columns, rows);
    }
    for (std::size_t stage = 0; stage < textTops.size(); ++stage) {
        const std::string& text = scene.texts[stage];
        const int top = scale.at(textTops[stage]);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < FirstGlyph || c > LastGlyph) {
                continue;
            }
            const GlyphRows& glyph = glyphs[c - FirstGlyph];
            // The place comes from the index in the text, so a skipped character still leaves its
            // gap.
            const int left = scale.at(TextLeft) + static_cast<int>(i) * columns;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) {
                    if ((glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0) {
                        canvas.fill(left + x, top + y, left + x, top + y, ForegroundColour);
                    }
                }
            }
        }
    }

    constexpr std::array<int, SceneBars> barTops = {KeyBarTop, GenerationBarTop, FileBarTop};
    const int barLeft = scale.at(BarLeft);
    const int barRight = scale.at(BarRight);
    // The pixels between the frame's sides. At width 400 they are 180 - 100 - 1 = 79, of which 1
    // lit column fills 1, 64 fill 40 and 128 fill all 79, as the division below rounds up.
    const int inside = barRight - barLeft - 1;
    for (std::size_t bar = 0; bar < barTops.size(); ++bar) {
        const SceneBar& shown = scene.bars[bar];
        if (!shown.framed) {
            continue;
        }
        const int top = scale.at(barTops[bar]);
        // The sum is scaled, not the height on its own, so that the bottom edge rounds as a screen
        // coordinate like the others.
        const int bottom = scale.at(barTops[bar] + BarHeight);
        canvas.frame(barLeft, top, barRight, bottom);
        // Each lit column of the screen shows, however few.
        const int lit =
            (std::clamp(shown.columns, 0, BarColumns) * inside + BarColumns - 1) / BarColumns;
        if (lit > 0) {
            canvas.fill(barLeft + 1, top + 1, barLeft + lit, bottom - 1, BarColour);
        }
    }

    if (scene.viewsFramed) {
        const int cell = scale.viewCellPixels();
        const int top = scale.at(ViewTop);
        // The distance from one frame side to the other: 65 for cells of 2 pixels, which leaves 64
        // pixels between them.
        const int size = ViewCells * cell + 1;
        for (const auto& [screenLeft, view] : {std::pair{InitialViewLeft, &scene.initialView},
                                               std::pair{EvolvingViewLeft, &scene.evolvingView}}) {
            const int left = scale.at(screenLeft);
            canvas.frame(left, top, left + size, top + size);
            for (int y = 1; y <= ViewCells; ++y) {
                for (int x = 1; x <= ViewCells; ++x) {
                    const int cellLeft = left + 1 + cell * (x - 1);
                    const int cellTop = top + 1 + cell * (y - 1);
                    canvas.fill(cellLeft, cellTop, cellLeft + cell - 1, cellTop + cell - 1,
                                view->at(x, y));
                }
            }
        }
    }
}

}  // namespace quillmar
