#pragma once
// The loops that move a whole buffer through a descriptor. A signal that arrives while a call
// waits is handed back (error EINTR) instead of being retried here: only the program's top knows
// whether that signal is a break, an end, or nothing to act on, and it calls again to go on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quillmar::process {

struct Transfer {
    std::size_t done = 0;  // bytes moved by this call
    // 0 when the call finished; EINTR when a signal cut it short (done says how far it got); the
    // failed call's error number otherwise (EIO for a write that stored nothing).
    int error = 0;
    bool ended = false;  // reads: the input ended
};

// The largest single write call: a pipe's reader gets the bytes sooner, and the page cache takes
// calls of this size faster than calls of several MiB into fresh pages.
inline constexpr std::size_t LargestWriteCall = 256 * 1024;

// Writes every byte, in calls of at most LargestWriteCall. A descriptor in non-blocking mode is
// waited on until it takes more. A write that a signal cuts short returns its count, not EINTR, and
// is handed back as EINTR as well: the rest would wait again unasked.
[[nodiscard]] Transfer writeAll(int fd, std::span<const std::uint8_t> bytes);

// The caller's rule for a signal that cuts a write short: called with the bytes that the cut call
// still moved, it acts on the signal (or throws) and returns true to go on writing, false to hand
// EINTR back.
using WhenInterrupted = std::function<bool(std::size_t movedBeforeTheSignal)>;

// Writes every byte as writeAll does, going on after each signal for as long as the rule says.
// done counts every byte moved; error is 0, EINTR when the rule stopped it, or the failed call's.
[[nodiscard]] Transfer writeEvery(int fd, std::span<const std::uint8_t> bytes,
                                  const WhenInterrupted& rule);

// Reads until at least `minimum` bytes (at least one, at most the span) have come or the input
// ends.
[[nodiscard]] Transfer readAtLeast(int fd, std::span<std::uint8_t> bytes, std::size_t minimum);

}  // namespace quillmar::process
