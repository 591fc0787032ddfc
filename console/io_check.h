#pragma once
// The pending failure code of console and file calls, and the run-time failure report.

#include <cstdint>

namespace quillmar {

inline constexpr int ReadPastEnd = 100;
inline constexpr int WriteIncomplete = 101;

// A stable number for a checked call, printed as "UUUU:CCCC" in the failure report.
struct IoLocation {
    std::uint16_t unit;
    std::uint16_t call;
};

// Records a failure; the first one stays until it is taken or checked.
void setPendingIo(int code);
// Returns the pending code and clears it (0 for none).
int takePendingIo();
// Ends the program with "Runtime error NNN at UUUU:CCCC." when a code is pending.
void checkIo(IoLocation location);
[[noreturn]] void reportRuntimeError(int code, IoLocation location);

}  // namespace quillmar
