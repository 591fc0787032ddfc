/*
 * Seeds the generator by packing a clock time into its whole state.
 */
#include "cipher/random_source.h"

namespace quillmar {

void RandomSource::seedFromClock(const TimeOfDay& time) {
    // 59 s and 99 hundredths give 59 * 256 + 99 = 15203.
    const auto high = static_cast<std::uint32_t>(time.second * 256 + time.hundredths);
    const auto low = static_cast<std::uint32_t>(time.hour * 256 + time.minute);
    state = (high << 16) | low;
}

}  // namespace quillmar
