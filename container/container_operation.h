#pragma once
// Encrypting and decrypting a container, the one sequence of both programs: header, first byte,
// payload, trailer, checksum, the input's end. A failure ends the sequence and comes back as a
// value naming the step and the failed call's code; what that means to the user (a run-time
// report, a message, an exit status) is the caller's to decide. Progress and the polling for a
// break are the caller's too, as hooks; a hook may throw, and the sequence stops.
//
// The output is the caller's, opened before the call. A caller that must first see whether the
// input is fit (a container at all, with a payload byte; any byte to encrypt) asks lookAhead
// before it creates the output; the sequence then goes on from there.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "cipher/container_codec.h"
#include "cipher/key_block.h"
#include "cipher/payload_engine.h"
#include "container/byte_source.h"
#include "secrets/secret_buffer.h"

namespace quillmar {

enum class ContainerStep {
    Done,
    // Writing a container.
    WriteMagic,
    WriteSalt,
    WriteFirst,
    WriteChecksum,
    EmptyInput,  // an input without a byte (code 0): refused by lookAhead only
    // Reading one.
    ReadMagic,
    NotAContainer,  // the magic is not "QM1" (code 0)
    ReadSalt,
    ShortPayload,  // no room for a byte and the checksum (code 0): from a stream, or lookAhead
    ReadChecksum,
    ChecksumMismatch,  // code 0; checksumMatches false
    // Both ways.
    InputSize,
    ReadFirst,
    ReadPayload,
    WritePayload,
    FlushOutput,
    InputAtEnd,  // the input holds more than its size said (code InputChanged)
};

struct ContainerResult {
    ContainerStep step = ContainerStep::Done;
    int code = 0;  // the failed call's code (failure/io_failure.h); 0 for the format's own faults
    bool checksumMatches = true;

    bool done() const { return step == ContainerStep::Done; }
};

enum class ContainerStage { Header, Transform };

struct ContainerHooks {
    // Before the header, and once it is through, before the key's transform starts.
    std::function<void(ContainerStage)> stage;
    // The payload starts: total is its length as the input's size gives it (-1 when unknown).
    std::function<void(std::int64_t total)> begin;
    // Payload bytes through so far, after each block.
    std::function<void(std::int64_t done)> advanced;
    // Called between blocks and while the caller's thread waits: the place to act on a break.
    std::function<void()> poll;
};

struct ContainerKey {
    const KeyBlock& key;  // evolved
    std::uint8_t passwordLength;
    EngineSettings engine;
};

// The least a container holds after its header: a payload byte and the checksum.
inline constexpr std::size_t LeastAfterHeader = ContainerTrailer{}.size() + 1;
// The smallest container: its header, a payload byte and the checksum.
inline constexpr std::int64_t SmallestContainer =
    static_cast<std::int64_t>(ContainerHeader{}.size() + LeastAfterHeader);

enum class ContainerDirection { Encrypt, Decrypt };

// The input of one run of the sequence, and what of it was read ahead.
class ContainerInput {
  public:
    explicit ContainerInput(ByteSource source);

    // What decides whether the input is fit, read before any output exists. Encrypting: an
    // input without a byte is EmptyInput. Decrypting: the header (NotAContainer, a read failure),
    // then room for a payload byte and the checksum (ShortPayload). Once at most: encrypt and
    // decrypt give back what it found when it failed. A stream is
    // always looked at so (a plain file only checked as well), before anything is written;
    // a plain file into an output is otherwise read as it comes, and fails where it ends.
    [[nodiscard]] ContainerResult lookAhead(ContainerDirection direction);

    // For the sequence (container_operation.cpp).
    ByteSource& source() { return source_; }
    // The header once it is read.
    const std::optional<ContainerHeader>& header() const { return header_; }
    // Reads from what was read ahead first, then from the source.
    [[nodiscard]] process::Transfer read(std::span<std::uint8_t> bytes);
    // What lookAhead found, once it was asked.
    const std::optional<ContainerResult>& lookedAhead() const { return looked_; }
    [[nodiscard]] ContainerResult readHeader();

  private:
    ContainerResult look(ContainerDirection direction);

    ByteSource source_;
    std::optional<ContainerHeader> header_;
    SecretBuffer ahead_;  // a stream's bytes read ahead, not yet taken
    std::size_t aheadTaken_ = 0;
    bool aheadEnded_ = false;
    std::optional<ContainerResult> looked_;
};

// Makes the salt once the magic is written; without one, both programs' own: from the time of
// day then.
using SaltMaker = std::function<std::uint8_t()>;

// The whole of the input to a container in the output.
[[nodiscard]] ContainerResult encrypt(ContainerInput& input, ByteSink output,
                                      const ContainerKey& key, const ContainerHooks& hooks,
                                      const SaltMaker& salt = {});
// A container to its payload in the output, or only checked when there is none.
[[nodiscard]] ContainerResult decrypt(ContainerInput& input, ByteSink output,
                                      const ContainerKey& key, const ContainerHooks& hooks);

}  // namespace quillmar
