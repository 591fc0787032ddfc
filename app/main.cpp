#include "app/program_arguments.h"
#include "app/session.h"
#include "secrets/secret_buffer.h"

int main(int argc, char** argv) {
    if (const auto code = quillmar::answerInformationRequest(argc, argv)) {
        return *code;
    }
    if (const auto code = quillmar::refuseWithoutTerminal()) {
        return *code;
    }
    // Passwords and plaintext pass through this process: no core dump, no reading by others.
    quillmar::keepProcessMemoryPrivate();
    return quillmar::runProgram(argc, argv);
}
