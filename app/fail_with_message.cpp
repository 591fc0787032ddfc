#include "app/fail_with_message.h"

#include "terminal/console.h"
#include "terminal/console_exit.h"
#include "terminal/io_check.h"

namespace quillmar {

void failWithMessage(std::string_view message, bool blankLineFirst) {
    if (blankLineFirst) {
        writeLine();
    }
    writeLine(message);
    pauseMs(ErrorPauseMs);
    exitProcess(1);
}

void failOnIo(int code, IoLocation location) {
    // A failure found while the program leaves follows from the one that made it leave.
    if (code != 0 && !consoleLeaving()) {
        reportRuntimeError(code, location);
    }
}

}  // namespace quillmar
