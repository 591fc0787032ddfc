#pragma once
// Encrypting and decrypting a container, the one sequence of both programs: header, first byte,
// payload in overlapped blocks, trailer, checksum, the input's end. A failure ends the sequence
// and comes back as a value naming the step and the failed call's code; what that means to the
// user (a run-time report, a message, an exit status) is the caller's to decide. Progress and the
// polling for a break are the caller's too, as hooks; a hook may throw, and the sequence stops.
//
// Two forms: a plain file of known size, read through the file services (the payload in
// overlapped blocks), and a stream of unknown length (a pipe), read in chunks, whose last two
// bytes are held back as the checksum.

#include <cstdint>
#include <functional>
#include <span>

#include "cipher/key_block.h"
#include "cipher/payload_engine.h"
#include "files/byte_file.h"
#include "process/io_loops.h"

namespace quillmar {

enum class ContainerStep {
    Done,
    // Writing a container.
    WriteMagic,
    WriteSalt,
    WriteFirst,
    WriteChecksum,
    EmptyInput,  // a stream that ended before its first byte; nothing written
    // Reading one.
    ReadMagic,
    NotAContainer,  // the magic is not "QM1" (code 0)
    ReadSalt,
    ShortPayload,  // refused before any output: no room for a byte and the checksum (code 0)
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

// The output is asked for once, before its first byte: a caller may refuse it (by throwing)
// after seeing that the input is fit. Null: the payload is only checked (decryption).
using OutputSource = std::function<ByteFile*()>;

struct DecryptOptions {
    // A container too short for a payload byte and its checksum is refused (ShortPayload) before
    // the output is asked for, instead of failing where it ends.
    bool refuseShortPayload = false;
};

// The whole of input to a container. The salt is made from the time of day after the magic is
// written.
[[nodiscard]] ContainerResult encryptFile(ByteFile& input, const OutputSource& output,
                                          const ContainerKey& key, const ContainerHooks& hooks);
// The output must be given here.
[[nodiscard]] ContainerResult decryptFile(ByteFile& input, const OutputSource& output,
                                          const ContainerKey& key, const ContainerHooks& hooks,
                                          DecryptOptions options = {});

// Fills the span, or at least a good part of it (a pipe's chunk), unless the input ends first.
// A signal is the reader's to act on; it hands back only an ending or a failure.
using ChunkReader = std::function<process::Transfer(std::span<std::uint8_t>)>;

[[nodiscard]] ContainerResult encryptStream(const ChunkReader& read, const OutputSource& output,
                                            const ContainerKey& key, const ContainerHooks& hooks);
[[nodiscard]] ContainerResult decryptStream(const ChunkReader& read, const OutputSource& output,
                                            const ContainerKey& key, const ContainerHooks& hooks);

}  // namespace quillmar
