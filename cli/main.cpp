#include "cli/cli_program.h"

int main(int argc, char** argv) {
    return quillmar::cli::runCli(argc, argv);
}
