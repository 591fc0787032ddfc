/*
 * Reads the clock once and splits that instant into local time fields.
 */
#include "cipher/time_of_day.h"

#include <ctime>

namespace quillmar {

TimeOfDay readLocalTimeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // A hundredth is 10,000,000 ns, so 999,999,999 gives 99.
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 10000000)};
}

}  // namespace quillmar
