#include "app/fail_with_message.h"

#include "terminal/console.h"

namespace quillmar {

void failWithMessage(std::string_view message, bool blankLineFirst) {
    if (blankLineFirst) {
        writeLine();
    }
    writeLine(message);
    pauseMs(ErrorPauseMs);
    exitProcess(1);
}

}  // namespace quillmar
