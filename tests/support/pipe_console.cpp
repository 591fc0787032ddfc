#include "tests/support/pipe_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace quillmar::test {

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

namespace {

// Past the wait that tells Escape from a sequence and a character's bytes apart.
constexpr std::int64_t TypingPauseMs = 150;

void writePiece(int fd, const std::string& piece) {
    if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
        std::abort();
    }
}

}  // namespace

TypingClock::TypingClock(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}

void TypingClock::type(const ConsolePipes& pipes, std::vector<std::string> pieces) {
    pipes_ = &pipes;
    pieces_ = std::move(pieces);
    next_ = 0;
    if (!pieces_.empty()) {
        writePiece(pipes_->keysWrite, pieces_[next_++]);
    }
}

std::int64_t TypingClock::nowMs() const {
    if (meanwhile_) {
        meanwhile_();
    }
    // The console measures only the time it spends waiting, from a look before the wait to one
    // after; a piece typed at either look has a jump at the next two, so one of them ends a wait.
    if (jumpsLeft_ > 0) {
        offset_ += TypingPauseMs;
        --jumpsLeft_;
    }
    int unread = 0;
    if (pipes_ != nullptr && next_ < pieces_.size() &&
        ioctl(pipes_->keysRead, FIONREAD, &unread) == 0 && unread == 0) {
        writePiece(pipes_->keysWrite, pieces_[next_++]);
        jumpsLeft_ = 2;
    }
    return process::systemClock().nowMs() + offset_;
}

PipeConsole::PipeConsole(int screenFd, const process::MonotonicClock& clock)
    : screenFd_(screenFd),
      pipes_(openConsolePipes(screenFd)),
      // UTF-8 whatever the locale the tests run in, as the harness's terminal is.
      console_(
          std::make_unique<Console>(pipes_.keysRead, pipes_.screenWrite, OutputCharset{}, clock)) {}

PipeConsole::~PipeConsole() {
    console_.reset();
    closeConsolePipes(pipes_, screenFd_);
}

void PipeConsole::drain() const {
    char buffer[65536];
    while (pipes_.screenRead >= 0 && read(pipes_.screenRead, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace quillmar::test
