/*
 * Scrambles a key by spreading its bits over a grid, running a cellular automaton on them and
 * gathering the cells back into bytes. Each generation reads current and writes next, then copies
 * next back, so both grids agree between steps. unpackKey must come first and packKey last, the
 * order evolveKey follows.
 */
#include "cipher/key_automaton.h"

namespace quillmar {

namespace {

constexpr int bitsPerByte = 8;
constexpr int bytesPerRow = GridInterior / bitsPerByte;  // 4

// The + 1 skips the border column: key byte 5, bit 2 lands at x = 8 * 1 + 1 + 2 = 11, y = 2.
constexpr int cellX(int keyIndex, int bit) {
    return bitsPerByte * (keyIndex % bytesPerRow) + 1 + bit;
}
constexpr int cellY(int keyIndex) {
    return keyIndex / bytesPerRow + 1;
}

// Birth on 1, 3, 7, 8; survival on 2, 4, 5, 6; indexed by the live-neighbour count.
constexpr std::array<std::uint8_t, 9> bornWith = {0, 1, 0, 1, 0, 0, 0, 1, 1};
constexpr std::array<std::uint8_t, 9> survivesWith = {0, 0, 1, 0, 1, 1, 1, 0, 0};

}  // namespace

void KeyAutomaton::clear() {
    next = CellGrid{};
    current = CellGrid{};
}

void KeyAutomaton::unpackKey(KeyBlock& key) {
    for (int k = 0; k < KeyLength; ++k) {
        auto& byte = key[static_cast<std::size_t>(k)];
        for (int t = 0; t < bitsPerByte; ++t) {
            next.at(cellX(k, t), cellY(k)) = byte & 1u;
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
    current = next;
}

void KeyAutomaton::runGeneration() {
    // Edge cells read their neighbours from the border, so it must match the interior before any
    // counting.
    current.refreshBorder();
    for (int x = 1; x <= GridInterior; ++x) {
        for (int y = 1; y <= GridInterior; ++y) {
            const int n = current.at(x - 1, y - 1) + current.at(x, y - 1) +
                          current.at(x + 1, y - 1) + current.at(x - 1, y) + current.at(x + 1, y) +
                          current.at(x - 1, y + 1) + current.at(x, y + 1) +
                          current.at(x + 1, y + 1);
            const auto& rule = current.at(x, y) ? survivesWith : bornWith;
            next.at(x, y) = rule[static_cast<std::size_t>(n)];
        }
    }
    next.refreshBorder();
    current = next;
}

void KeyAutomaton::packKey(KeyBlock& key) {
    for (int k = 0; k < KeyLength; ++k) {
        unsigned byte = 0;
        for (int t = 0; t < bitsPerByte; ++t) {
            // The first cell read ends as the top bit, so with no generation between, 0x01 would
            // come back as 0x80.
            byte = byte * 2 + next.at(cellX(k, t), cellY(k));
        }
        key[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(byte);
    }
    current = next;
}

void KeyAutomaton::evolveKey(KeyBlock& key) {
    NoGenerationObserver none;
    evolveKey(key, none);
}

}  // namespace quillmar
