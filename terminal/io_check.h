#pragma once
// The run-time failure report of a failed console or file call.

#include "failure/io_status.h"

namespace quillmar {

// Ends the program with "Runtime error NNN at UUUU:CCCC." when a code is pending.
void checkIo(IoLocation location);
[[noreturn]] void reportRuntimeError(int code, IoLocation location);

}  // namespace quillmar
