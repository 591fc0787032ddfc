#pragma once
// The pending failure code of console and file calls: the first failure stays until it is taken.

#include <cstdint>

namespace quillmar {

inline constexpr int ReadPastEnd = 100;
inline constexpr int WriteIncomplete = 101;

// A stable number for a checked call, printed as "UUUU:CCCC" in the failure report.
struct IoLocation {
    std::uint16_t unit;
    std::uint16_t call;
};

// Records a failure; the first one stays until it is taken.
void setPendingIo(int code);
// The pending code (0 for none), left in place.
int pendingIo();
// Returns the pending code and clears it (0 for none).
int takePendingIo();

}  // namespace quillmar
