#include "app/session.h"

int main(int argc, char** argv) {
    quillmar::runProgram(argc, argv);
}
