/*
 * Holds one failure code for the whole program: the first one set wins until takePendingIo clears
 * it, and checkIo turns a pending one into the final report that ends the program.
 */
#include "console/io_check.h"

#include <cstdio>

#include "console/console_exit.h"

namespace quillmar {

namespace {
int pendingCode = 0;
}

void setPendingIo(int code) {
    if (pendingCode == 0) {
        pendingCode = code;
    }
}

int takePendingIo() {
    const int code = pendingCode;
    pendingCode = 0;
    return code;
}

void checkIo(IoLocation location) {
    // While the program is already leaving, the code stays pending and no second report starts.
    if (pendingCode != 0 && !consoleLeaving()) {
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
