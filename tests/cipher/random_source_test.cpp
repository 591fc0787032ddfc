/*
 * Pins the exact numbers a RandomSource produces, so a change to its arithmetic or seeding shows
 * as a different state or draw. A seeding replaces the 32-bit state, and each draw first advances
 * that state, then scales the new value to the range. The tests therefore check a seeded state
 * before drawing from it.
 */
#include "cipher/random_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillmar {
namespace {

TEST(RandomSource, DrawsFromZeroFollowTheGenerator) {
    RandomSource r;
    // Stepping before any seeding shows that a new source starts from state 0, since 0 * 134775813
    // + 1 is 1.
    r.step();
    EXPECT_EQ(r.state, 1u);

    r.state = 0;
    const std::vector<std::uint16_t> draws = {0, 8, 220, 51, 69, 171};
    const std::vector<std::uint32_t> states = {1u,         134775814u,  3698175007u,
                                               870078620u, 1172187917u, 2884733762u};
    for (std::size_t i = 0; i < draws.size(); ++i) {
        // The result comes from the state after the step: the second draw moves 1 to 134775814,
        // and 134775814 * 256 >> 32 is 8.
        EXPECT_EQ(r.draw(256), draws[i]) << "draw " << i;
        EXPECT_EQ(r.state, states[i]) << "draw " << i;
    }
}

struct SeedCase {
    const char* name;
    void (*seed)(RandomSource&);
    std::uint32_t state;
    std::uint16_t range;
    int firstDraw;  // -1: only the state is pinned
};

const SeedCase seedCases[] = {
    {"byte 65, range 256", [](RandomSource& r) { r.seedFromByte(65); }, 65u, 256, 10},
    {"byte 65, range 128", [](RandomSource& r) { r.seedFromByte(65); }, 65u, 128, 5},
    {"byte 0", [](RandomSource& r) { r.seedFromByte(0); }, 0u, 256, 0},
    {"byte 255", [](RandomSource& r) { r.seedFromByte(255); }, 255u, 256, 0},
    {"byte 200 widens without sign", [](RandomSource& r) { r.seedFromByte(200); }, 200u, 256, -1},
    // 40001 has bit 15 set and is widened with its sign; unsigned widening would draw 58.
    {"signed16 40001", [](RandomSource& r) { r.seedFromSigned16(40001); }, 0xFFFF9C41u, 256, 182},
    {"signed16 32767", [](RandomSource& r) { r.seedFromSigned16(32767); }, 32767u, 256, -1},
    {"signed16 32768", [](RandomSource& r) { r.seedFromSigned16(32768); }, 0xFFFF8000u, 256, -1},
    {"clock 13:45:30.25",
     [](RandomSource& r) {
         // Seconds and hundredths form the high half, 30 * 256 + 25 = 7705, and hours and minutes
         // the low half, 13 * 256 + 45 = 3373; 7705 * 65536 + 3373 = 504958253.
         r.seedFromClock(TimeOfDay{13, 45, 30, 25});
     },
     504958253u, 256, -1},
};

TEST(RandomSource, SeedingsSetTheStateAndTheFirstDraw) {
    for (const auto& c : seedCases) {
        RandomSource r;
        r.state = 0x12345678u;  // whatever came before must not matter
        c.seed(r);
        EXPECT_EQ(r.state, c.state) << c.name;
        if (c.firstDraw >= 0) {
            EXPECT_EQ(r.draw(c.range), c.firstDraw) << c.name;
        }
    }
    RandomSource r;
    r.seedFromByte(65);
    // 65 * 134775813 + 1 = 8760427846, which wraps modulo 2^32 to 170493254.
    r.draw(256);
    EXPECT_EQ(r.state, 170493254u);
}

TEST(RandomSource, RangeChangesOnlyTheResultNotTheState) {
    RandomSource a;
    RandomSource b;
    a.seedFromByte(77);
    b.seedFromByte(77);
    const auto wide = a.draw(256);
    const auto narrow = b.draw(128);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(narrow, wide >> 1);  // top 7 bits against top 8 bits of the same state
}

TEST(RandomSource, DrawUsesTheFullProductForLargeStates) {
    // 1298181734 steps to 0xFFFFFFFF, the largest state: a product cut to 32 bits would give
    // small numbers here instead of the top of the range.
    struct RangeCase {
        std::uint16_t range;
        std::uint16_t draw;
    };
    for (const auto& c :
         {RangeCase{65535, 65534}, RangeCase{256, 255}, RangeCase{128, 127}, RangeCase{1, 0}}) {
        RandomSource r;
        r.state = 1298181734u;
        // With state 0xFFFFFFFF the product falls just short of range * 2^32, so its high word is
        // range - 1.
        EXPECT_EQ(r.draw(c.range), c.draw) << c.range;
        EXPECT_EQ(r.state, 0xFFFFFFFFu);
    }
}

TEST(RandomSource, ClockSeedingPacksTheTimeOfDay) {
    RandomSource r;
    r.seedFromClock(TimeOfDay{23, 59, 59, 99});
    EXPECT_EQ(r.state, (59u * 256 + 99) << 16 | (23u * 256 + 59));
}

}  // namespace
}  // namespace quillmar
