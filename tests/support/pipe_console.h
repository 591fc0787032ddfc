#pragma once
// The console over pipes, for tests that read its screen model rather than a terminal: the one
// way the tests make a console without a terminal.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process/monotonic_clock.h"
#include "terminal/console.h"

namespace quillmar::test {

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

// A clock that types. Each piece goes into the console's input at the first look at the clock
// after the console has read the one before, and the clock then jumps past every wait the
// console times: the pieces are as far apart as a person's typing and the bytes of one piece are
// not apart at all, whatever the machine's load. Otherwise it is the system's clock.
class TypingClock final : public process::MonotonicClock {
  public:
    // meanwhile runs at every look (reading away the console's screen, so that it never waits
    // for a full pipe).
    explicit TypingClock(std::function<void()> meanwhile = {});

    // The first piece at once, on this thread; the clock is then only for the console's thread.
    void type(const ConsolePipes& pipes, std::vector<std::string> pieces);

    std::int64_t nowMs() const override;

  private:
    std::function<void()> meanwhile_;
    const ConsolePipes* pipes_ = nullptr;
    mutable std::vector<std::string> pieces_;
    mutable std::size_t next_ = 0;
    mutable std::int64_t offset_ = 0;
    mutable int jumpsLeft_ = 0;
};

// A test's own console over new pipes, closed with it. Its input stays open unless the test
// closes keysWrite, as an input at its end would be a break request.
class PipeConsole {
  public:
    explicit PipeConsole(int screenFd = -1,
                         const process::MonotonicClock& clock = process::systemClock());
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

}  // namespace quillmar::test
