#pragma once
// The console over pipes, for tests that read its screen model rather than a terminal.

namespace quillmar::testing {

// Starts the program-wide console on a pipe pair; returns the read end of its output. keysFd,
// when given, receives the write end of its input, for the keys a test types.
int startConsoleOnPipes(int* keysFd = nullptr);
// Reads away what the console wrote, so that its pipe never fills.
void drainConsoleOutput(int fd);

}  // namespace quillmar::testing
