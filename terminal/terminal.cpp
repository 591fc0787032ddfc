#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace quillmar {

namespace {

int wakePipe[2] = {-1, -1};

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    switch (signalNumber) {
        case SIGINT:
            signalFlags.interrupted = 1;
            break;
        case SIGTERM:
        case SIGHUP:
            signalFlags.terminating = signalNumber;
            break;
        case SIGTSTP:
            signalFlags.suspending = 1;
            break;
        case SIGCONT:
            signalFlags.continued = 1;
            break;
        case SIGWINCH:
            signalFlags.resized = 1;
            break;
        default:
            break;
    }
    if (wakePipe[1] >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &wake, 1);
    }
    errno = savedErrno;
}

void handle(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: waits return to look at the flags
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
    if (wakePipe[0] >= 0) {
        return;
    }
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
    }
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) {
        handle(s);
    }
    // A terminal or pipe that went away then fails the write, which the console reports,
    // instead of killing the program silently.
    std::signal(SIGPIPE, SIG_IGN);
}

int signalWakeFd() {
    return wakePipe[0];
}

void drainSignalWake() {
    char buffer[64];
    while (wakePipe[0] >= 0 && ::read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

bool enterRawMode(int fd, termios& saved) {
    if (::tcgetattr(fd, &saved) != 0) {
        return false;
    }
    applyRawMode(fd, saved);
    return true;
}

void applyRawMode(int fd, const termios& saved) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN | ISIG);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_oflag |= OPOST | ONLCR;  // anything that writes a bare line feed still gets CR LF
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    while (::tcsetattr(fd, TCSADRAIN, &raw) != 0 && errno == EINTR) {
    }
}

void restoreModes(int fd, const termios& saved) {
    // Keys typed ahead and late terminal replies are not left for the shell.
    while (::tcsetattr(fd, TCSAFLUSH, &saved) != 0 && errno == EINTR) {
    }
}

TerminalSize windowSize(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        return {size.ws_col, size.ws_row};
    }
    return {80, 25};
}

std::int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, -1);
            continue;
        }
        if (n == 0) {
            errno = EIO;
        }
        return false;
    }
    return true;
}

void stopProcess() {
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    std::raise(SIGTSTP);
    handle(SIGTSTP);
}

void dieBySignal(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signalNumber);
    _exit(128 + signalNumber);
}

}  // namespace quillmar
