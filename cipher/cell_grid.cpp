/*
 * Fills the ring from the interior; it reads only interior cells and writes only ring cells, so
 * step order is free.
 */
#include "cipher/cell_grid.h"

namespace quillmar {

void CellGrid::refreshBorder() {
    constexpr int last = GridInterior;      // 32
    constexpr int edge = GridInterior + 1;  // 33
    at(0, 0) = at(last, last);
    // A torus would take (32, 1) here, and (1, 32) for (33, 0).
    at(0, edge) = at(1, last);
    at(edge, edge) = at(1, 1);
    at(edge, 0) = at(last, 1);
    for (int n = 1; n <= last; ++n) {
        at(n, 0) = at(n, last);
    }
    for (int n = 1; n <= last; ++n) {
        at(n, edge) = at(n, 1);
    }
    for (int n = 1; n <= last; ++n) {
        at(0, n) = at(last, n);
    }
    for (int n = 1; n <= last; ++n) {
        at(edge, n) = at(1, n);
    }
}

}  // namespace quillmar
