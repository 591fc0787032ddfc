#pragma once
// The console over pipes, for tests that read its screen model rather than a terminal: the one
// way the tests make a console without a terminal.

#include <memory>

#include "terminal/console.h"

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
// Closes every end still open (screenFd, when given to openConsolePipes, is the caller's).
void closeConsolePipes(ConsolePipes& pipes, int screenFd = -1);

// A test's own console over new pipes, closed with it. Its input stays open unless the test
// closes keysWrite, as an input at its end would be a break request.
class PipeConsole {
  public:
    explicit PipeConsole(int screenFd = -1);
    ~PipeConsole();
    PipeConsole(const PipeConsole&) = delete;
    PipeConsole& operator=(const PipeConsole&) = delete;

    Console& console() { return *console_; }
    ConsolePipes& pipes() { return pipes_; }
    // Reads away what the console wrote, so that its pipe never fills.
    void drain() const;

  private:
    int screenFd_;
    ConsolePipes pipes_;
    std::unique_ptr<Console> console_;
};

}  // namespace quillmar::testing
