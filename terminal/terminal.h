#pragma once
// The terminal device beneath the console: raw input modes, the window size, the clock, whole
// writes, and the standard descriptors.

#include <termios.h>

#include <cstdint>
#include <string_view>

namespace quillmar {

// Opens /dev/null on any of descriptors 0 to 2 that is closed, before anything else opens a
// descriptor: otherwise the next one opened (a signal pipe, a file) would land there and be
// taken for the keyboard or the screen.
void openMissingStandardDescriptors();

// Switches the terminal to raw input from the modes it had. On the process's controlling terminal
// Ctrl-C and Ctrl-Z stay signals (SIGINT, SIGTSTP), so that they interrupt any blocking call;
// every other key, Ctrl-\ included, is read as a key.
void applyRawMode(int fd, const termios& saved);
void restoreModes(int fd, const termios& saved);

struct TerminalSize {
    int columns = 80;
    int rows = 25;
    int pixelWidth = 0;  // 0 where the system does not know
    int pixelHeight = 0;
    bool known = false;  // false: fd is no terminal, or it does not tell; the rest is the default
};
// The window size the system keeps for the terminal on fd.
TerminalSize windowSize(int fd);

std::int64_t monotonicMs();

// Writes every byte, waiting out interruptions and a full terminal; false with errno set when
// the terminal takes no more.
bool writeAll(int fd, std::string_view bytes);

}  // namespace quillmar
