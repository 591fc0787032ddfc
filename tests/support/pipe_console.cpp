#include "tests/support/pipe_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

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

void closeConsolePipes(ConsolePipes& pipes, int screenFd) {
    for (int* fd : {&pipes.keysRead, &pipes.keysWrite, &pipes.screenRead, &pipes.screenWrite}) {
        if (*fd >= 0 && *fd != screenFd) {
            close(*fd);
        }
        *fd = -1;
    }
}

PipeConsole::PipeConsole(int screenFd)
    : screenFd_(screenFd),
      pipes_(openConsolePipes(screenFd)),
      // UTF-8 whatever the locale the tests run in, as the harness's terminal is.
      console_(std::make_unique<Console>(pipes_.keysRead, pipes_.screenWrite, OutputCharset{})) {}

PipeConsole::~PipeConsole() {
    console_.reset();
    closeConsolePipes(pipes_, screenFd_);
}

void PipeConsole::drain() const {
    char buffer[65536];
    while (pipes_.screenRead >= 0 && read(pipes_.screenRead, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace quillmar::testing
