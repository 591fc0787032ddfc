/*
 * Calls keepMemoryPrivate() before runCli() sees the arguments, whose result becomes the exit
 * status.
 */
#include "cli/cli_program.h"
#include "process/memory_privacy.h"

int main(int argc, char** argv) {
    quillmar::process::keepMemoryPrivate();
    return quillmar::cli::runCli(argc, argv);
}
