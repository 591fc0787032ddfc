/*
 * Carries a signal to a waiting loop as one byte in a pipe; if the pipe cannot be made, draining,
 * notifying and closing do nothing.
 */
#include "terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillmar {

SignalPipe::SignalPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds_[0] = fds_[1] = -1;
    }
}

SignalPipe::~SignalPipe() {
    for (int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void SignalPipe::drain() const {
    char buffer[64];
    while (fds_[0] >= 0 && ::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
}

void SignalPipe::notify(int writeFd) {
    if (writeFd >= 0) {
        const char wake = 1;
        // The result is dropped: a full pipe already keeps its read end readable.
        [[maybe_unused]] const ssize_t n = ::write(writeFd, &wake, 1);
    }
}

void installSignalHandlers() {
    process::installSignalPolicy(process::SignalUse::Console);
}

}  // namespace quillmar
