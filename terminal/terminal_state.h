#pragma once
// The one program-wide state of the console: what its signal handlers reach. Everything else
// of the console belongs to the console object (console.h), of which one is live at a time.
//
// The handlers only set a flag and make a wake pipe readable, and the console acts on the flags
// at the points where acting is safe. The exception is a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS): its handler puts the terminal's modes back itself (tcsetattr and
// write are async-signal-safe) and lets the signal take its course.

#include <termios.h>

#include <csignal>

namespace quillmar {

struct TerminalState {
    volatile std::sig_atomic_t interrupted = 0;  // SIGINT (Ctrl-C on a terminal): a break request
    volatile std::sig_atomic_t terminating = 0;  // the number of a signal that ends the program
    volatile std::sig_atomic_t suspending = 0;   // SIGTSTP (Ctrl-Z on a terminal)
    volatile std::sig_atomic_t continued = 0;    // SIGCONT
    volatile std::sig_atomic_t resized = 0;      // SIGWINCH

    // The write end of the console's signal pipe, readable after any handled signal; -1 while
    // there is no console.
    volatile std::sig_atomic_t wakeFd = -1;

    // For the crash handler: the terminal in raw mode (-1 when none), the modes it had before,
    // and the terminal the screen is drawn on (-1 when output is no terminal).
    volatile std::sig_atomic_t rawFd = -1;
    termios savedModes{};
    volatile std::sig_atomic_t screenFd = -1;

    // The dispositions the crash handler hands the signal back to (a sanitizer's, or the default).
    struct sigaction previousCrashActions[NSIG] {};
};

inline TerminalState terminalState;

}  // namespace quillmar
