#include "cipher/key_automaton.h"

#include <bit>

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

namespace {

// The live cells of three in a column: the cell above, the cell and the cell below (on the torus,
// bit y of a column is its cell y + 1), as two bit-sliced words (ones, twos).
struct Three {
    std::uint32_t ones;
    std::uint32_t twos;
};

Three threeOf(std::uint32_t column) {
    const std::uint32_t above = std::rotl(column, 1);
    const std::uint32_t below = std::rotr(column, 1);
    const std::uint32_t half = above ^ below;
    return {half ^ column, (above & below) | (column & half)};
}

unsigned bitOf(std::uint32_t word, int bit) {
    return (word >> bit) & 1u;
}

}  // namespace

void KeyAutomaton::runGenerationsByColumn(int count) {
    constexpr int width = GridInterior;
    constexpr int last = GridInterior - 1;
    const auto at = [](int x) { return static_cast<std::size_t>(x); };
    for (int x = 0; x < width; ++x) {
        std::uint32_t column = 0;
        for (int y = width; y >= 1; --y) {
            column = column << 1 | current.at(x + 1, y);
        }
        columns[at(x)] = column;
    }
    for (int g = 0; g < count; ++g) {
        // Cells (1, 32) and (32, 1) see a border corner that is not the torus image: the one
        // sees itself where the torus has (32, 1), the other itself where it has (1, 32).
        const unsigned cornerA = bitOf(columns[0], last);
        const unsigned cornerB = bitOf(columns[at(last)], 0);
        unsigned countA = 0;
        unsigned countB = 0;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t self = columns[at(x)];
            const Three left = threeOf(columns[at((x + width - 1) % width)]);
            const Three right = threeOf(columns[at((x + 1) % width)]);
            const std::uint32_t above = std::rotl(self, 1);
            const std::uint32_t below = std::rotr(self, 1);
            // The eight neighbours' count in bit-sliced words: bits 1, 2, 4 and 8 in s0 to s3.
            const std::uint32_t a0 = left.ones ^ right.ones;
            const std::uint32_t k0 = left.ones & right.ones;
            const std::uint32_t a1 = left.twos ^ right.twos ^ k0;
            const std::uint32_t k1 = (left.twos & right.twos) | (k0 & (left.twos ^ right.twos));
            const std::uint32_t p0 = above ^ below;
            const std::uint32_t p1 = above & below;
            const std::uint32_t s0 = a0 ^ p0;
            const std::uint32_t m0 = a0 & p0;
            const std::uint32_t s1 = a1 ^ p1 ^ m0;
            const std::uint32_t m1 = (a1 & p1) | (m0 & (a1 ^ p1));
            const std::uint32_t s2 = k1 ^ m1;
            const std::uint32_t s3 = k1 & m1;
            // Born on 1, 3, 7 or 8 (an odd count but 5, or 8); survives on 2, 4, 5 or 6.
            const std::uint32_t born = s3 | (s0 & ~(s2 & ~s1));
            const std::uint32_t survives = ~s3 & ((~s2 & s1 & ~s0) | (s2 & ~(s1 & s0)));
            nextColumns[at(x)] = (self & survives) | (~self & born);
            const auto countAt = [&](int bit) {
                return bitOf(s0, bit) | bitOf(s1, bit) << 1 | bitOf(s2, bit) << 2 |
                       bitOf(s3, bit) << 3;
            };
            if (x == 0) {
                countA = countAt(last) - cornerB + cornerA;
            } else if (x == last) {
                countB = countAt(0) - cornerA + cornerB;
            }
        }
        const auto rule = [](unsigned live, unsigned n) {
            return (live != 0 ? survivesWith : bornWith)[n];
        };
        nextColumns[0] = (nextColumns[0] & ~(1u << last)) | rule(cornerA, countA) << last;
        nextColumns[at(last)] = (nextColumns[at(last)] & ~1u) | rule(cornerB, countB);
        columns = nextColumns;
    }
    for (int x = 0; x < width; ++x) {
        for (int y = 1; y <= width; ++y) {
            next.at(x + 1, y) = static_cast<std::uint8_t>(bitOf(columns[at(x)], y - 1));
        }
    }
    next.refreshBorder();
    current = next;
    columns.fill(0);
    nextColumns.fill(0);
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
