/*
 * Turns a failed console write into a report line naming the call, then ends the program through
 * leaveWithReport.
 */
#include "terminal/io_check.h"

#include <cstdio>

#include "terminal/console_exit.h"
#include "terminal/console_internal.h"

namespace quillmar {

void checkIo(IoLocation location) {
    if (const int code = console_detail::takeFailure(); code != 0 && !consoleLeaving()) {
        reportRuntimeError(code, location);
    }
}

void reportRuntimeError(int code, IoLocation location) {
    char line[64];
    // Code 5 at WriteTextCall gives "Runtime error 005 at 0001:0004."
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", code,
                  static_cast<unsigned>(location.unit), static_cast<unsigned>(location.call));
    leaveWithReport(line, code);
}

}  // namespace quillmar
