#pragma once
// The check after each console call: a failure of its writes to the terminal goes up as an
// IoFailure with the call's location.

#include "failure/io_failure.h"

namespace quillmar {

void checkIo(IoLocation location);

}  // namespace quillmar
