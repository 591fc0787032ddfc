#pragma once
// Where a container's bytes come from and where they go, as the sequence sees them. A source is
// a plain file, whose size says where its end is, or a stream of unknown length read in chunks
// (a pipe, a terminal). A sink is an output its owner opened before the call (a plain file, a
// pipe, a device), or none: the bytes are only checked. Every call returns its result; the
// file services' own failure codes stay behind these few calls.

#include <cstdint>
#include <functional>
#include <span>

#include "process/io_loops.h"

namespace quillmar {

class ByteFile;
class InputFile;

// Fills the span, or at least a good part of it (a pipe's chunk), unless the input ends first.
// A signal is the reader's to act on; it hands back only an ending or a failure.
using ChunkReader = std::function<process::Transfer(std::span<std::uint8_t>)>;

// Reads until the span is full, the input ends or a read fails.
[[nodiscard]] process::Transfer readExactly(const ChunkReader& read, std::span<std::uint8_t> bytes);

class ByteSource {
  public:
    // A plain file open for reading, from where it stands.
    [[nodiscard]] static ByteSource plainFile(InputFile& file);
    [[nodiscard]] static ByteSource stream(ChunkReader read);

    // The file, for the payload's fast paths; null for a stream.
    [[nodiscard]] InputFile* file() const { return file_; }

    // A plain file fills the span unless it ends first; a stream gives what its reader gives.
    [[nodiscard]] process::Transfer read(std::span<std::uint8_t> bytes);
    // The plain file's size in bytes, or the failed call's code.
    struct Size {
        std::int64_t bytes = 0;
        int code = 0;
    };
    [[nodiscard]] Size size();
    // 0 when the plain file holds nothing more; InputChanged when it grew while it was read; or
    // the failed call's code.
    [[nodiscard]] int atEnd();

  private:
    ByteSource() = default;
    InputFile* file_ = nullptr;
    ChunkReader stream_;
};

class ByteSink {
  public:
    ByteSink() = default;  // none: decrypted bytes are only checked
    explicit ByteSink(ByteFile& file) : file_(&file) {}

    [[nodiscard]] ByteFile* file() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

    // A write that a signal cuts short calls this between its tries: the owner's chance to act
    // on a break or a termination (it may end the run); the write then goes on.
    void pollBetweenTries(std::function<void()> poll) { poll_ = std::move(poll); }

    // 0, or the failed call's code.
    [[nodiscard]] int write(std::span<const std::uint8_t> bytes);
    // What is waiting goes out, so that a failure shows before success is reported.
    [[nodiscard]] int flush();
    // For a writer of its own (stream/ordered_writer.h), once flushed.
    [[nodiscard]] int descriptor() const;

  private:
    ByteFile* file_ = nullptr;
    std::function<void()> poll_;
};

}  // namespace quillmar
