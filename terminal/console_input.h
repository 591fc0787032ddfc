#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// The console's keyboard: what arrives on the input descriptor, decoded into keys and kept in a
// bounded queue in locked memory until the program takes them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "process/monotonic_clock.h"
#include "secrets/locked.h"
#include "terminal/key_decoder.h"
#include "terminal/key_queue.h"

namespace quillmar {

class ConsoleInput {
  public:
    // keysAsSignals: Ctrl-C and Ctrl-Z arrive as signals (the terminal's own line discipline);
    // otherwise they are bytes in the input, and acted on when read.
    // The clock measures the waits (see waitedMs_).
    ConsoleInput(int fd, bool keysAsSignals, const process::MonotonicClock& clock);
    ~ConsoleInput();
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    // Waits at most waitMs (-1: without limit) for input or for wakeFd, and takes what the
    // input has, as much as the queue has room for: the rest waits in the terminal, so that a
    // paste of any length loses nothing. The end of the input is a break request.
    void read(int waitMs, int wakeFd);

    bool hasKey() const;
    // The next key; there must be one.
    TypedKey takeKey();
    // The next PC code (a key of several codes gives them at the following calls).
    std::uint8_t takeCode();
    // Drops every key waiting, overwriting it.
    void discardKeys();
    // Also what the decoder holds of a key not yet complete: for the way out.
    void wipe();

    bool closed() const { return closed_; }
    bool breakRequested() const { return breakRequested_; }
    void requestBreak() { breakRequested_ = true; }
    // A Ctrl-Z read as a byte.
    bool suspendRequested() const { return suspendRequested_; }
    bool takeSuspendRequest();

    // Terminal replies are gathered while asked for (see KeyDecoder).
    KeyDecoder& decoder() { return decoder_; }
    const process::MonotonicClock& clock() const { return clock_; }

  private:
    // Everything that holds typed bytes, in memory of its own.
    struct Typed {
        KeyQueue queue;
        std::array<std::uint8_t, 256> chunk{};
        std::array<std::uint8_t, 4> codes{};  // codes of the key readKeyCode is handing out
        std::size_t codesLeft = 0;
        std::size_t nextCode = 0;
    };

    void take(std::size_t count);

    int fd_;
    bool keysAsSignals_;
    const process::MonotonicClock& clock_;
    // The decoder's clock: the time spent waiting for input, so that the time the program
    // itself takes between two reads never cuts a sequence or a character in two.
    std::int64_t waitedMs_ = 0;
    bool closed_ = false;
    bool breakRequested_ = false;
    bool suspendRequested_ = false;
    KeyDecoder decoder_;
    Locked<Typed> typed_;
};

}  // namespace quillmar
