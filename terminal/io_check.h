#pragma once
// The run-time failure report of a failed console or file call.

#include "failure/io_failure.h"

namespace quillmar {

// Ends the program with "Runtime error NNN at UUUU:CCCC." when a console call has failed.
void checkIo(IoLocation location);
[[noreturn]] void reportRuntimeError(int code, IoLocation location);

}  // namespace quillmar
