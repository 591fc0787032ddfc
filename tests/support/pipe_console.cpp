#include "tests/support/pipe_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "terminal/console.h"

namespace quillmar::testing {

ConsolePipes openConsolePipes(int screenFd) {
    ConsolePipes pipes;
    int keys[2];
    if (pipe(keys) != 0) {
        std::abort();
    }
    pipes.keysRead = keys[0];
    pipes.keysWrite = keys[1];
    if (screenFd >= 0) {
        pipes.screenWrite = screenFd;
        return pipes;
    }
    int screen[2];
    if (pipe(screen) != 0) {
        std::abort();
    }
    fcntl(screen[0], F_SETFL, O_NONBLOCK);
    pipes.screenRead = screen[0];
    pipes.screenWrite = screen[1];
    return pipes;
}

void startConsoleOn(const ConsolePipes& pipes) {
    startConsole(pipes.keysRead, pipes.screenWrite);
}

int startConsoleOnPipes(int* keysFd, int screenFd) {
    const ConsolePipes pipes = openConsolePipes(screenFd);
    startConsoleOn(pipes);
    if (keysFd != nullptr) {
        *keysFd = pipes.keysWrite;
    }
    return pipes.screenRead;
}

void drainConsoleOutput(int fd) {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace quillmar::testing
