#pragma once

#include <array>
#include <cstdint>

#include "cipher/format_constants.h"

namespace quillmar {

// 34 x 34 cells of 0 or 1, addressed (x, y). The interior 1..32 carries the key; the ring around
// it holds copies of interior cells so that edge cells find eight neighbours.
struct CellGrid {
    std::array<std::array<std::uint8_t, GridSize>, GridSize> cells{};  // [x][y]

    std::uint8_t& at(int x, int y) {
        return cells[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
    }
    std::uint8_t at(int x, int y) const {
        return cells[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)];
    }

    // Edges and the corners (0,0), (33,33) are torus images. The corners (0,33) and (33,0) are
    // not: each takes what a torus would put into the other. Keys depend on this.
    void refreshBorder();

    bool operator==(const CellGrid&) const = default;
};

}  // namespace quillmar
