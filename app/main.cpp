#include "app/session.h"
#include "files/secret_buffer.h"

int main(int argc, char** argv) {
    // Passwords and plaintext pass through this process: no core dump, no reading by others.
    quillmar::keepProcessMemoryPrivate();
    quillmar::runProgram(argc, argv);
}
