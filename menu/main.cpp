/*
 * Answers help and version requests before the terminal check, so they work in a pipe too, then
 * runs the menu.
 */
#include "menu/program_arguments.h"
#include "menu/session.h"
#include "process/memory_privacy.h"

int main(int argc, char** argv) {
    if (const auto code = quillmar::answerInformationRequest(argc, argv)) {
        return *code;
    }
    if (const auto code = quillmar::refuseWithoutTerminal()) {
        return *code;
    }
    quillmar::process::keepMemoryPrivate();
    return quillmar::runProgram(argc, argv);
}
