#pragma once
// The console over pipes, for tests that read its screen model rather than a terminal: the one
// way the tests start a console without a terminal.

namespace quillmar::testing {

// A console's pipes: the keys a test types and what the console draws. The test's ends are
// keysWrite and screenRead (non-blocking); the console's are keysRead and screenWrite.
struct ConsolePipes {
    int keysRead = -1;
    int keysWrite = -1;
    int screenRead = -1;
    int screenWrite = -1;
};

// New pipes; with screenFd given the console draws there instead and screenRead stays -1.
ConsolePipes openConsolePipes(int screenFd = -1);
// Starts the program-wide console on the console's ends (in a forked child, say).
void startConsoleOn(const ConsolePipes& pipes);
// Both at once; returns the read end of the console's output (-1 with screenFd given). keysFd,
// when given, receives the write end of its input, for the keys a test types; otherwise it
// stays open unread, as an input at its end would be a break request.
int startConsoleOnPipes(int* keysFd = nullptr, int screenFd = -1);
// Reads away what the console wrote, so that its pipe never fills.
void drainConsoleOutput(int fd);

}  // namespace quillmar::testing
