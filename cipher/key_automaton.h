#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "cipher/cell_grid.h"
#include "cipher/key_block.h"

namespace quillmar {

// What evolveKey shows of its work: the unpacked grid, and the grid before every generation.
template <class T>
concept GenerationObserver = requires(T& observer, const CellGrid& grid, int index) {
    observer.initialGrid(grid);
    observer.beforeGeneration(index, grid);
    observer.afterGeneration(index);
};

// For a key made without anyone watching.
struct NoGenerationObserver {
    void initialGrid(const CellGrid&) {}
    void beforeGeneration(int, const CellGrid&) {}
    void afterGeneration(int) {}
};

// Evolves the key's 1024 bits on a wrap-around board: birth on 1, 3, 7 or 8 live neighbours,
// survival on 2, 4, 5 or 6.
struct KeyAutomaton {
    CellGrid current;  // what a generation reads
    CellGrid next;     // what a generation writes
    // Column x of the interior, 32 cells to a word (cell (x + 1, y + 1) in bit y), before and
    // after a generation no one watches; zero between keys.
    std::array<std::uint32_t, GridInterior> columns{};
    std::array<std::uint32_t, GridInterior> nextColumns{};

    // Bit t of key byte k goes to cell (8*(k mod 4) + 1 + t, k div 4 + 1); the key is left zero.
    void unpackKey(KeyBlock& key);
    // One generation, cell by cell: the rule as the format has it.
    void runGeneration();
    // `count` generations as runGeneration runs them, with the same grids after them, a column
    // of cells at a time: a tenth of the time, for a key made without anyone watching.
    void runGenerationsByColumn(int count);
    // Reads in the opposite bit order: the cell that took bit 0 gives bit 7.
    void packKey(KeyBlock& key);

    template <GenerationObserver Observer>
    void evolveKey(KeyBlock& key, Observer& observer) {
        unpackKey(key);
        observer.initialGrid(static_cast<const CellGrid&>(next));
        if constexpr (std::is_same_v<Observer, NoGenerationObserver>) {
            runGenerationsByColumn(GenerationCount);
            packKey(key);
            return;
        }
        for (int g = 0; g < GenerationCount; ++g) {
            observer.beforeGeneration(g, static_cast<const CellGrid&>(current));
            runGeneration();
            observer.afterGeneration(g);
        }
        packKey(key);
    }

    void evolveKey(KeyBlock& key);
};

}  // namespace quillmar
