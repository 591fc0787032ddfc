#include "tests/support/pipe_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "terminal/console.h"

namespace quillmar::testing {

int startConsoleOnPipes(int* keysFd) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        std::abort();
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    startConsole(in[0], out[1]);
    if (keysFd != nullptr) {
        *keysFd = in[1];
    }
    return out[0];
}

void drainConsoleOutput(int fd) {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace quillmar::testing
