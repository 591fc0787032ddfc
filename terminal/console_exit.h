#pragma once
// The console's side of the run-time failure report.

#include <string_view>

namespace quillmar {

// The report line at the cursor of the text screen (plain on standard output before the
// console is started), then the way out with this exit code.
[[noreturn]] void leaveWithReport(std::string_view line, int code);
// True once the program is on its way out: failures found then are not reported again.
bool consoleLeaving();

}  // namespace quillmar
