#include "terminal/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "terminal/terminal_state.h"

namespace quillmar {

namespace {

constexpr std::string_view CrashRestore = "\x1b[0m\x1b[0 q\x1b[?25h\r\n";

bool endsTheProgram(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
        case SIGHUP:
        case SIGQUIT:
        case SIGUSR1:
        case SIGUSR2:
        case SIGALRM:
        case SIGVTALRM:
        case SIGPROF:
        case SIGXCPU:
        case SIGIO:
        case SIGPWR:
        case SIGSTKFLT:
            return true;
        default:
            return signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX;
    }
}

constexpr std::array CrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    TerminalState& s = terminalState;
    switch (signalNumber) {
        case SIGINT:
            s.interrupted = 1;
            break;
        case SIGTSTP:
            s.suspending = 1;
            break;
        case SIGCONT:
            s.continued = 1;
            break;
        case SIGWINCH:
            s.resized = 1;
            break;
        default:
            if (s.terminating == 0) {
                s.terminating = signalNumber;
            }
            break;
    }
    SignalPipe::notify(s.wakeFd);
    errno = savedErrno;
}

void onCrash(int signalNumber, siginfo_t* info, void*) {
    TerminalState& s = terminalState;
    if (s.rawFd >= 0) {
        ::tcsetattr(s.rawFd, TCSAFLUSH, &s.savedModes);
    }
    if (s.screenFd >= 0) {
        [[maybe_unused]] const ssize_t n =
            ::write(s.screenFd, CrashRestore.data(), CrashRestore.size());
    }
    ::sigaction(signalNumber, &s.previousCrashActions[signalNumber], nullptr);
    // A fault the processor raised comes again when the instruction is retried; one that was
    // sent (kill, raise, abort) is sent again, and arrives once this handler has returned.
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signalNumber);
    }
}

void handle(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: blocking calls return to look at the flags
    ::sigaction(signalNumber, &action, nullptr);
}

// A crash from a stack overflow needs a stack of its own for the handler.
void ensureAlternateStack() {
    static std::array<char, 64 * 1024> crashStack;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t stack{};
        stack.ss_sp = crashStack.data();
        stack.ss_size = crashStack.size();
        ::sigaltstack(&stack, nullptr);
    }
}

void handleCrash(int signalNumber) {
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    struct sigaction previous {};
    ::sigaction(signalNumber, &action, &previous);
    if (previous.sa_sigaction != onCrash) {
        terminalState.previousCrashActions[signalNumber] = previous;
    }
}

}  // namespace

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
        [[maybe_unused]] const ssize_t n = ::write(writeFd, &wake, 1);
    }
}

void installSignalHandlers() {
    for (int s : {SIGINT, SIGTSTP, SIGCONT, SIGWINCH}) {
        handle(s);
    }
    for (int s = 1; s < NSIG; ++s) {
        if (endsTheProgram(s)) {
            handle(s);
        }
    }
    ensureAlternateStack();
    for (int s : CrashSignals) {
        handleCrash(s);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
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
