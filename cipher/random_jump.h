#pragma once
// Inside cipher/ only; the layers above use the engine through payload_engine.h and
// container_codec.h.
// The generator's state many steps ahead, without stepping: one step is the affine map
// s -> s * RandomMultiplier + RandomIncrement mod 2^32, and affine maps compose into affine maps,
// so n steps are one map found by squaring in O(log n).

#include <cstdint>

#include "cipher/format_constants.h"

namespace quillmar {

struct AffineStep {
    std::uint32_t multiplier = 1;
    std::uint32_t increment = 0;

    std::uint32_t apply(std::uint32_t state) const { return state * multiplier + increment; }
};

// The map of n steps of the generator.
constexpr AffineStep stepsOf(std::uint64_t n) {
    AffineStep result;
    AffineStep power{RandomMultiplier, RandomIncrement};
    while (n != 0) {
        if ((n & 1u) != 0) {
            result = {power.multiplier * result.multiplier,
                      power.multiplier * result.increment + power.increment};
        }
        power = {power.multiplier * power.multiplier,
                 power.multiplier * power.increment + power.increment};
        n >>= 1;
    }
    return result;
}

inline std::uint32_t jumpState(std::uint32_t state, std::uint64_t steps) {
    return stepsOf(steps).apply(state);
}

// Each payload byte takes two draws.
inline constexpr std::uint64_t DrawsPerByte = 2;

}  // namespace quillmar
