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

// A failed call on its way to the program's failure report: thrown where the failure cannot be
// handed back as a result (out of a console call, from deep in an operation), caught at the top.
struct IoFailure {
    int code;
    IoLocation location;
};

}  // namespace quillmar
