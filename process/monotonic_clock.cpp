/*
 * Reads CLOCK_MONOTONIC in whole milliseconds, fractions cut off, through one shared object that
 * systemClock creates on its first call.
 */
#include "process/monotonic_clock.h"

#include <time.h>

namespace quillmar::process {

std::int64_t SystemClock::nowMs() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const MonotonicClock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace quillmar::process
