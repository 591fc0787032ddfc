#include "terminal/io_check.h"

#include <cstdio>

#include "terminal/console_exit.h"

namespace quillmar {

void checkIo(IoLocation location) {
    if (pendingIo() != 0 && !consoleLeaving()) {
        reportRuntimeError(takePendingIo(), location);
    }
}

void reportRuntimeError(int code, IoLocation location) {
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.", code,
                  static_cast<unsigned>(location.unit), static_cast<unsigned>(location.call));
    leaveWithReport(line, code);
}

}  // namespace quillmar
