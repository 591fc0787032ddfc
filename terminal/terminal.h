#pragma once
// The terminal beneath the console: raw input modes, the signals the console answers, the
// window size, the clock, and whole writes.

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <string_view>

namespace quillmar {

// Set by the signal handlers, acted on by the console where it is safe to.
struct SignalFlags {
    volatile std::sig_atomic_t interrupted = 0;  // SIGINT: a break request
    volatile std::sig_atomic_t terminating = 0;  // SIGTERM or SIGHUP: its number
    volatile std::sig_atomic_t suspending = 0;   // SIGTSTP
    volatile std::sig_atomic_t continued = 0;    // SIGCONT
    volatile std::sig_atomic_t resized = 0;      // SIGWINCH
};

inline SignalFlags signalFlags;

// Installs the handlers once. Every handled signal also makes signalWakeFd readable, so that a
// poll including it wakes on any of them.
void installSignalHandlers();
int signalWakeFd();
void drainSignalWake();

// Saves the modes in saved and switches the terminal to raw input; false when fd is no terminal.
bool enterRawMode(int fd, termios& saved);
void applyRawMode(int fd, const termios& saved);
void restoreModes(int fd, const termios& saved);

struct TerminalSize {
    int columns;
    int rows;
};
// The window size, or 80 x 25 when fd is no terminal or does not know.
TerminalSize windowSize(int fd);

std::int64_t monotonicMs();

// Writes every byte, waiting out interruptions and a full terminal; false with errno set when
// the terminal takes no more.
bool writeAll(int fd, std::string_view bytes);

// Stops the process as SIGTSTP does by default and returns when it is continued.
void stopProcess();
// Ends the process by this signal's default action.
[[noreturn]] void dieBySignal(int signalNumber);

}  // namespace quillmar
