#pragma once
// The operation's scene drawn in pixels at the size it is shown, for a picture smaller than
// the screen: every element placed at its scaled coordinates, drawn sharp at that size,
// instead of 640 x 480 pixels made smaller, which runs the strokes of letters together.

#include <cstdint>
#include <vector>

#include "picture/font8x8.h"
#include "picture/operation_scene.h"

namespace quillmar {

// A glyph narrowed or shortened to columns x rows pixels (at most 8 x 8). Across, the columns
// it can best do without are left out: first the blank ones around it beyond one, then one of
// two alike side by side, then the least lit; down, the same rows for every glyph, evenly.
// Bit 7 of a row is its leftmost pixel.
GlyphRows condensedGlyph(const GlyphRows& glyph, int columns, int rows);

// The sizes of things in a picture width pixels across, the screen's 640 scaled to it.
struct SceneScale {
    int width;  // of the picture; the screen's 640 pixels map onto it

    int at(int screenCoordinate) const;  // a screen coordinate in the picture
    int glyphColumns() const;            // a character's advance
    int glyphRows() const;
    int viewCellPixels() const;  // the views stay on an even grid of whole pixels
};

// The scene at width x height pixels (its top part where height is short of the shape), in
// colour numbers. At the screen's own size it is the presenter's picture, pixel for pixel.
void renderScene(const OperationScene& scene, int width, int height,
                 std::vector<std::uint8_t>& picture);

}  // namespace quillmar
