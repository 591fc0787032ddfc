#pragma once
// The program's failure policy: the one place that turns what ended a run into what the user
// sees last and the exit status. Below here failures are values (a file's noted code, a
// pipeline's result) or the console's stop reasons (terminal/console_stop.h); here they end
// the run.

#include <functional>
#include <string>
#include <string_view>

#include "failure/io_failure.h"
#include "terminal/console.h"

namespace quillmar {

// Thrown once the program's own ending has been shown; the run ends with this exit status.
struct ProgramExit {
    int code;
};

// The program's own fatal ending: the message line, a 2500 ms pause, exit code 1.
[[noreturn]] void failWithMessage(Console& console, std::string_view message, bool blankLineFirst);

inline constexpr int ErrorPauseMs = 2500;

// A failed call's ending: "Runtime error NNN at UUUU:CCCC." and the code as exit code. Returns
// when code is 0.
void failOnIo(int code, IoLocation location);

// "Runtime error NNN at UUUU:CCCC.": the code in decimal, the location in hexadecimal.
std::string runtimeErrorLine(const IoFailure& failure);

inline constexpr int BreakExitCode = 255;
// Out of memory, or a fault the program has no words for (an exception it does not expect).
inline constexpr int InternalFailureExitCode = 70;

// Runs body on the console to the end of the run, whatever ends it, and returns the
// exit status:
// - body returns: 0;
// - failWithMessage: 1, its message already shown;
// - a failed call (IoFailure): its report line at the cursor, the code;
// - a break request: "^C" at the cursor, 255;
// - any other exception: "ERROR:OUT OF MEMORY" or "ERROR:INTERNAL ERROR:" and its words, the
//   same 2500 ms pause as every ERROR: message, 70;
// - a signal that ends the program: the process ends by that signal instead of returning.
// On every way out the terminal is given back first, then abandon runs (the unfinished
// operation's output discarded, its passwords wiped).
[[nodiscard]] int runToEnd(Console& console, const std::function<void()>& body,
                           const std::function<void()>& abandon = {});

}  // namespace quillmar
