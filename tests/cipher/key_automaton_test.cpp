#include "cipher/key_automaton.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cipher/key_schedule.h"

namespace quillmar {
namespace {

using Cells = std::set<std::pair<int, int>>;

// The border is left out, because its cells are copies and would show one live cell several times.
Cells liveInterior(const CellGrid& grid) {
    Cells live;
    for (int x = 1; x <= 32; ++x) {
        for (int y = 1; y <= 32; ++y) {
            if (grid.at(x, y)) {
                live.insert({x, y});
            }
        }
    }
    return live;
}

// Puts the start into both grids, as unpackKey does. The border is not set here, so neighbours
// seen across an edge are the work of runGeneration itself.
Cells afterOneGeneration(const Cells& start) {
    KeyAutomaton automaton;
    for (const auto& [x, y] : start) {
        automaton.current.at(x, y) = 1;
    }
    automaton.next = automaton.current;
    automaton.runGeneration();
    EXPECT_EQ(automaton.current, automaton.next);
    return liveInterior(automaton.next);
}

struct GenerationCase {
    const char* name;
    Cells start;
    Cells expected;
};

TEST(KeyAutomaton, OneGenerationOnTheBoardWithItsTwoOddCorners) {
    // A lone live cell dies and the cells that see it come alive: eight in the middle, but seven
    // beside an odd corner, where one diagonal neighbour is missing. In the last case (1,32) sees
    // (2,32) and its own copy at (0,33), so it counts two and lives on.
    const GenerationCase cases[] = {
        {"middle cell",
         {{10, 10}},
         {{9, 9}, {10, 9}, {11, 9}, {9, 10}, {11, 10}, {9, 11}, {10, 11}, {11, 11}}},
        {"corner (1,1) sees its torus neighbours",
         {{1, 1}},
         {{1, 2}, {1, 32}, {2, 1}, {2, 2}, {2, 32}, {32, 1}, {32, 2}, {32, 32}}},
        {"corner (1,32) does not reach (32,1)",
         {{1, 32}},
         {{1, 1}, {1, 31}, {2, 1}, {2, 31}, {2, 32}, {32, 31}, {32, 32}}},
        {"corner (32,1) does not reach (1,32)",
         {{32, 1}},
         {{1, 1}, {1, 2}, {31, 1}, {31, 2}, {31, 32}, {32, 2}, {32, 32}}},
        {"(1,32) counts itself through the corner",
         {{1, 32}, {2, 32}},
         {{1, 32}, {3, 1}, {3, 31}, {3, 32}, {32, 31}, {32, 32}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(afterOneGeneration(c.start), c.expected) << c.name;
    }
}

TEST(KeyAutomaton, BorderCornersAreNotAllTorusImages) {
    CellGrid grid;
    grid.at(1, 32) = 1;
    grid.refreshBorder();
    EXPECT_EQ(grid.at(0, 33), 1);  // a torus would put (32, 1) here
    // A torus would show (1,32) here; this corner copies (32,1) instead, which is dead.
    EXPECT_EQ(grid.at(33, 0), 0);
    grid = CellGrid{};
    grid.at(32, 1) = 1;
    grid.refreshBorder();
    EXPECT_EQ(grid.at(33, 0), 1);
    EXPECT_EQ(grid.at(0, 33), 0);
    grid = CellGrid{};
    // Both cells are set at once, so the two remaining corners are checked in one go.
    grid.at(32, 32) = 1;
    grid.at(1, 1) = 1;
    grid.refreshBorder();
    EXPECT_EQ(grid.at(0, 0), 1);
    EXPECT_EQ(grid.at(33, 33), 1);
}

TEST(KeyAutomaton, UnpackAndPackUseOppositeBitOrders) {
    struct BitCase {
        int byte;
        std::uint8_t value;
        std::pair<int, int> cell;
    };
    // Four bytes make a row of 32 cells, lowest bit first. Byte 5 is the second byte of the second
    // row, so its bit 0 lands on (9,2) and its bit 7 on (16,2).
    const BitCase cases[] = {
        {0, 0x01, {1, 1}}, {127, 0x80, {32, 32}}, {5, 0x01, {9, 2}}, {5, 0x80, {16, 2}}};
    for (const auto& c : cases) {
        KeyAutomaton automaton;
        KeyBlock key;
        key[static_cast<std::size_t>(c.byte)] = c.value;
        automaton.unpackKey(key);
        EXPECT_EQ(liveInterior(automaton.next), Cells{c.cell}) << "byte " << c.byte;
        EXPECT_EQ(automaton.current, automaton.next);
        EXPECT_EQ(key.bytes, KeyBlock{}.bytes) << "unpacking empties the key";
    }

    KeyAutomaton automaton;
    // Only next is set, so the packed bit must come from there. Packing makes the first cell of
    // eight the highest bit, giving 0x80 where unpacking would have read 0x01.
    automaton.next.at(1, 1) = 1;
    KeyBlock key;
    automaton.packKey(key);
    KeyBlock expected;
    expected[0] = 0x80;
    EXPECT_EQ(key.bytes, expected.bytes);

    // No generation between: every byte comes back bit-reversed.
    for (int v = 0; v < 256; ++v) {
        KeyBlock k;
        k.bytes.fill(static_cast<std::uint8_t>(v));
        KeyAutomaton a;
        a.unpackKey(k);
        a.packKey(k);
        int reversed = 0;
        for (int t = 0; t < 8; ++t) {
            // Bit t moves to 7 - t: 6, with bits 1 and 2 set, becomes 96, with bits 6 and 5.
            reversed |= ((v >> t) & 1) << (7 - t);
        }
        ASSERT_EQ(k[77], reversed) << v;
    }
}

TEST(KeyAutomaton, AllDeadAndAllLiveKeysEvolveToZero) {
    // In both fills all cells have like neighbours, border copies included, so the board stays
    // uniform from one generation to the next.
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{255}}) {
        KeyBlock key;
        key.bytes.fill(fill);
        KeyAutomaton automaton;
        automaton.evolveKey(key);
        EXPECT_EQ(key.bytes, KeyBlock{}.bytes) << int{fill};
    }
}

// Stores copies of the grids, since what the references show can change with the next generation.
struct RecordingObserver {
    std::vector<std::string> calls;
    std::vector<CellGrid> before;
    CellGrid initial;
    void initialGrid(const CellGrid& grid) {
        calls.push_back("initial");
        initial = grid;
    }
    void beforeGeneration(int g, const CellGrid& grid) {
        calls.push_back("before " + std::to_string(g));
        before.push_back(grid);
    }
    void afterGeneration(int g) { calls.push_back("after " + std::to_string(g)); }
};

TEST(KeyAutomaton, ObserverSeesTheGridBeforeEveryGeneration) {
    KeyBlock key;
    for (int i = 0; i < KeyLength; ++i) {
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 29 + 3);
    }
    // evolveKey writes its result over the key, so the replay below needs the input kept apart.
    const KeyBlock original = key;
    KeyAutomaton automaton;
    RecordingObserver observer;
    automaton.evolveKey(key, observer);

    // One initial call and then a before and after pair for each generation, 257 in all; the pair
    // of generation g sits at 1 + 2g and 2 + 2g.
    ASSERT_EQ(observer.calls.size(), 1u + 2 * 128);
    EXPECT_EQ(observer.calls.front(), "initial");
    for (int g = 0; g < 128; ++g) {
        EXPECT_EQ(observer.calls[static_cast<std::size_t>(1 + 2 * g)],
                  "before " + std::to_string(g));
        EXPECT_EQ(observer.calls[static_cast<std::size_t>(2 + 2 * g)],
                  "after " + std::to_string(g));
    }

    // The first view is the unpacked key with a clear border; each later one is the previous
    // generation's result.
    KeyAutomaton replay;
    KeyBlock copy = original;
    replay.unpackKey(copy);
    EXPECT_EQ(observer.initial, replay.next);
    EXPECT_EQ(observer.before[0], replay.current);
    // The first view is already checked, so 127 generations cover the other views. The result of
    // the 128th shows only in the final grid.
    for (int g = 0; g < 127; ++g) {
        replay.runGeneration();
        ASSERT_EQ(observer.before[static_cast<std::size_t>(g + 1)], replay.current) << g;
    }
    replay.runGeneration();
    EXPECT_EQ(automaton.current, replay.current) << "exactly 128 generations";
}

// The generations no one watches run a column at a time: the same grids as the cell-by-cell
// rule after one generation and after all of them, on boards dense and sparse, with the odd
// corners live and dead.
TEST(KeyAutomaton, GenerationsByColumnMatchTheRuleCellByCell) {
    std::uint32_t seed = 12345;
    auto bit = [&](unsigned percent) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>((seed >> 16) % 100 < percent);
    };
    for (const unsigned percent : {3u, 20u, 50u, 80u, 97u}) {
        for (int board = 0; board < 40; ++board) {
            KeyAutomaton reference;
            for (int x = 1; x <= 32; ++x) {
                for (int y = 1; y <= 32; ++y) {
                    reference.current.at(x, y) = bit(percent);
                }
            }
            reference.current.at(1, 32) = static_cast<std::uint8_t>(board & 1);
            reference.current.at(32, 1) = static_cast<std::uint8_t>((board >> 1) & 1);
            reference.next = reference.current;
            KeyAutomaton byColumn = reference;
            reference.runGeneration();
            byColumn.runGenerationsByColumn(1);
            ASSERT_EQ(byColumn.next, reference.next) << percent << "% board " << board;
            ASSERT_EQ(byColumn.current, reference.current);
            for (int g = 1; g < 128; ++g) {
                reference.runGeneration();
            }
            byColumn.runGenerationsByColumn(127);
            ASSERT_EQ(byColumn.next, reference.next) << percent << "% board " << board;
            ASSERT_EQ(byColumn.current, reference.current);
        }
    }
}

TEST(KeyAutomaton, AKeyEvolvesAlikeWatchedOrNot) {
    for (int k = 0; k < 64; ++k) {
        KeyBlock watched;
        for (int i = 0; i < KeyLength; ++i) {
            watched[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * (2 * k + 1) + k);
        }
        KeyBlock unwatched = watched;
        RecordingObserver observer;
        KeyAutomaton{}.evolveKey(watched, observer);
        KeyAutomaton{}.evolveKey(unwatched);
        ASSERT_EQ(unwatched.bytes, watched.bytes) << k;
    }
}

// A break request during the key's making ends it from a callback: what was made of the key
// so far must not stay behind in the caller's block.
TEST(KeySchedule, AKeyCutShortByACallbackIsWiped) {
    struct Unobserved {
        void initialGrid(const CellGrid&) {}
        void beforeGeneration(int, const CellGrid&) {}
        void afterGeneration(int) {}
    } none;
    const std::vector<std::uint8_t> password = {'k', 'e', 'y'};
    KeyBlock key;
    bool initialised = false;
    EXPECT_THROW(makeKey(
                     key, password, [](int) {},
                     [&] {
                         // Read at the moment of the break. The block already holds key bytes
                         // here, so the zeros found afterwards come from wiping and not from a key
                         // that was never written.
                         initialised = key.bytes != KeyBlock{}.bytes;
                         throw std::runtime_error("break");
                     },
                     none),
                 std::runtime_error);
    EXPECT_TRUE(initialised);
    EXPECT_EQ(key.bytes, KeyBlock{}.bytes);
}

}  // namespace
}  // namespace quillmar
