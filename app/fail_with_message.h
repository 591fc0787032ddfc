#pragma once

#include <string_view>

#include "failure/io_failure.h"

namespace quillmar {

// The program's own fatal ending: the message line, a 2500 ms pause, exit code 1.
[[noreturn]] void failWithMessage(std::string_view message, bool blankLineFirst);

inline constexpr int ErrorPauseMs = 2500;

// A failed call's ending: "Runtime error NNN at UUUU:CCCC." and the code as exit code. Returns
// when code is 0, and when the program is already on its way out.
void failOnIo(int code, IoLocation location);

}  // namespace quillmar
