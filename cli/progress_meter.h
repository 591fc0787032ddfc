#pragma once
// The progress line on standard error: bytes done, a bar and the share done when the size is
// known, the rate and the time left. It shows only when standard error is a terminal and the
// job has run for half a second, so that small files and scripts never see it, and is redrawn
// at most ten times a second.

#include <cstdint>
#include <optional>
#include <string>

#include "process/monotonic_clock.h"

namespace quillmar::cli {

struct ProgressFigures {
    std::string name;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;  // unknown for a pipe
    double seconds = 0;                  // since the job began
};

// The line for a terminal of the given width, never wider.
std::string progressLine(const ProgressFigures& figures, int width);

class ProgressMeter {
  public:
    // Shown on fd only when enabled and fd is a terminal; the clock paces it.
    ProgressMeter(int fd, bool enabled, std::string name, std::optional<std::uint64_t> total,
                  const process::MonotonicClock& clock = process::systemClock());
    ~ProgressMeter();  // takes the line down
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void advance(std::uint64_t bytes) { advanceTo(done_ + bytes); }
    void advanceTo(std::uint64_t done) {
        done_ = done;
        if (shown_) {
            update();
        }
    }
    std::uint64_t done() const { return done_; }
    // A new name for the line (a tree's "12 of 200 files").
    void rename(std::string name) { figures_.name = std::move(name); }
    // Takes the line down now (for a way out that skips the destructor).
    void erase();

  private:
    void update();

    int fd_;
    bool shown_;
    bool drawn_ = false;
    ProgressFigures figures_;
    std::uint64_t done_ = 0;
    const process::MonotonicClock& clock_;
    std::int64_t startMs_;
    std::int64_t nextDrawMs_;
};

}  // namespace quillmar::cli
