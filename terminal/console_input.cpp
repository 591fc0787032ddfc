#include "terminal/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "secrets/secret_buffer.h"
#include "terminal/key_codes.h"

namespace quillmar {

namespace {

// One byte completes at most two keys (an Escape given up, and the byte itself).
constexpr std::size_t KeysPerByte = 2;

// Keys that find no room: only for input whose Ctrl-C must still be seen.
class Dropped final : public KeySink {
  public:
    void put(const TypedKey&) override {}
};

}  // namespace

ConsoleInput::ConsoleInput(int fd, bool keysAsSignals, const process::MonotonicClock& clock)
    : fd_(fd), keysAsSignals_(keysAsSignals), clock_(clock) {}

ConsoleInput::~ConsoleInput() {
    clearDecoder(decoder_);
}

void ConsoleInput::read(int waitMs, int wakeFd) {
    Typed& t = *typed_;
    const int decoderWait = decoderWaitMs(decoder_, waitedMs_);
    if (decoderWait >= 0 && (waitMs < 0 || decoderWait < waitMs)) {
        waitMs = decoderWait;
    }
    const std::size_t room = t.queue.room() / KeysPerByte;
    // With a full queue a terminal keeps the rest; Ctrl-C still comes, as a signal. Input that
    // has no such way is read on, for its Ctrl-C, and keys that do not fit are dropped.
    const bool watchInput = !closed_ && fd_ >= 0 && (room > 0 || !keysAsSignals_);
    pollfd fds[2];
    nfds_t count = 0;
    if (watchInput) {
        fds[count++] = pollfd{fd_, POLLIN, 0};
    }
    if (wakeFd >= 0) {
        fds[count++] = pollfd{wakeFd, POLLIN, 0};
    }
    if (count == 0 && waitMs < 0) {
        return;
    }
    const std::int64_t before = clock_.nowMs();
    const int ready = ::poll(fds, count, waitMs);
    waitedMs_ += clock_.nowMs() - before;
    if (ready > 0 && watchInput && fds[0].revents != 0) {
        const std::size_t want = std::clamp<std::size_t>(room, 1, t.chunk.size());
        const ssize_t got = ::read(fd_, t.chunk.data(), want);
        if (got > 0) {
            take(static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            closed_ = true;
            breakRequested_ = true;
        }
    }
    decodeIdle(decoder_, waitedMs_, t.queue);
}

void ConsoleInput::take(std::size_t count) {
    Typed& t = *typed_;
    const std::int64_t now = waitedMs_;
    Dropped dropped;
    KeySink& sink = t.queue.room() >= count * KeysPerByte ? static_cast<KeySink&>(t.queue)
                                                          : static_cast<KeySink&>(dropped);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = t.chunk[i];
        if (byte == KeyCtrlC) {
            breakRequested_ = true;
        } else if (byte == KeyCtrlZ) {
            suspendRequested_ = true;
        } else {
            decodeByte(decoder_, byte, now, sink);
        }
    }
    wipeBytes(t.chunk.data(), count);
}

bool ConsoleInput::hasKey() const {
    return typed_->codesLeft > 0 || !typed_->queue.empty();
}

TypedKey ConsoleInput::takeKey() {
    Typed& t = *typed_;
    if (t.codesLeft > 0) {
        return codeKey(takeCode());
    }
    return t.queue.take();
}

std::uint8_t ConsoleInput::takeCode() {
    Typed& t = *typed_;
    if (t.codesLeft == 0) {
        t.codesLeft = pcCodes(t.queue.take(), t.codes);
        t.nextCode = 0;
    }
    const std::uint8_t code = t.codes[t.nextCode];
    t.codes[t.nextCode++] = 0;
    --t.codesLeft;
    return code;
}

void ConsoleInput::discardKeys() {
    Typed& t = *typed_;
    t.queue.clear();
    wipeBytes(t.codes.data(), t.codes.size());
    t.codesLeft = 0;
}

void ConsoleInput::wipe() {
    discardKeys();
    clearDecoder(decoder_);
}

bool ConsoleInput::takeSuspendRequest() {
    return std::exchange(suspendRequested_, false);
}

}  // namespace quillmar
