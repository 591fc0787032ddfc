#pragma once

#include <string_view>

namespace quillmar {

// The program's own fatal ending: the message line, a 2500 ms pause, exit code 1.
[[noreturn]] void failWithMessage(std::string_view message, bool blankLineFirst);

inline constexpr int ErrorPauseMs = 2500;

}  // namespace quillmar
