#pragma once
// Time as waits and meters measure it: milliseconds that only go forward. Code that waits or
// paces itself takes a clock, so that a test can hand it one that it moves by hand.

#include <cstdint>

namespace quillmar::process {

class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;
    virtual std::int64_t nowMs() const = 0;
};

// CLOCK_MONOTONIC.
class SystemClock final : public MonotonicClock {
  public:
    std::int64_t nowMs() const override;
};

// The program's one system clock.
const MonotonicClock& systemClock();

}  // namespace quillmar::process
