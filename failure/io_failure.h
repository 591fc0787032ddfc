#pragma once
// What a failed file or console call hands to its caller: the code, and where the program's
// failure report needs it, the place of the call.

#include <cstdint>

namespace quillmar {

// Codes of this program's own, beside the system's error numbers.
inline constexpr int ReadPastEnd = 100;
inline constexpr int WriteIncomplete = 101;

// A stable number for a checked call, printed as "UUUU:CCCC" in the failure report.
struct IoLocation {
    std::uint16_t unit;
    std::uint16_t call;
};

}  // namespace quillmar
