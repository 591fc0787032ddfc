#pragma once
// The tick arithmetic of both presenters. An operation reports its progress once per block,
// but what the screen shows is defined per byte: one report for each position from 2 to total,
// each letting the count grow by one while it lags behind position div step. These give the
// count that those reports reach at a position, so a block's report shows the same ticks.

#include <algorithm>
#include <cstdint>

namespace quillmar {

// The count after the reports of positions 2..position (position >= 2), with step = total div
// the number of ticks. With a step of 2 or more the count keeps up with position div step; with
// a step of 1 it starts at 1 at position 2 and stays one behind. A step of 0 (totals too short
// to divide) counts like a step of 1: a tick a byte.
constexpr std::int64_t ticksAt(std::int64_t step, std::int64_t position) {
    if (position < 2) {
        return 0;
    }
    return step >= 2 ? position / step : position - 1;
}

// For a total shorter than the number of ticks: as many ticks as the share of the payload done.
constexpr std::int64_t proportionalTicksAt(std::int64_t total, std::int64_t ticks,
                                           std::int64_t position) {
    if (total <= 0 || position < 2) {
        return 0;
    }
    return std::min(ticks, ticks * std::min(position, total) / total);
}

}  // namespace quillmar
