#pragma once

namespace quillmar {

// What the clock seeding takes from the local time: no date, hundredths of a second.
struct TimeOfDay {
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59
    int hundredths = 0;  // 0..99
};

TimeOfDay readLocalTimeOfDay();

}  // namespace quillmar
