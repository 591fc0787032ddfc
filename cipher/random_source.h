#pragma once

#include <cstdint>

#include "cipher/format_constants.h"
#include "cipher/time_of_day.h"

namespace quillmar {

// The program's one pseudo-random generator. Its draws, in their order, are the file format.
struct RandomSource {
    std::uint32_t state = 0;

    void step() { state = state * RandomMultiplier + RandomIncrement; }

    // Steps first, then scales the new state into 0..range-1 through the full 48-bit product.
    std::uint16_t draw(std::uint16_t range) {
        step();
        return static_cast<std::uint16_t>((static_cast<std::uint64_t>(state) * range) >> 32);
    }

    void seedFromByte(std::uint8_t value) { state = value; }

    // The 16-bit value is widened with its sign: 32768 and above fill the top half with ones.
    void seedFromSigned16(std::uint16_t value) {
        state =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
    }

    void seedFromClock(const TimeOfDay& time);
};

}  // namespace quillmar
