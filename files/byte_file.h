#pragma once
// An output written in large blocks. Every call returns its result: how many of the bytes it
// took, and 0 or the failure's code (failure/io_failure.h): 101 for a write that cannot store
// its bytes, EINTR for a write that a signal cut short, the system's error number otherwise.
// A write that a signal cuts short (a FIFO or a pipe whose reader stalls) hands EINTR back
// after the bytes it did write, with nothing lost: the caller decides what the signal means and
// offers the bytes not taken again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "failure/io_failure.h"
#include "files/descriptor.h"
#include "files/file_outcome.h"
#include "files/input_file.h"
#include "secrets/secret_buffer.h"

namespace quillmar {

// The code for a failed write or sync's error number: a full disk, a quota or a size limit is
// a write that cannot store its bytes (WriteIncomplete); any other error is its own code.
[[nodiscard]] int storeFailureCode(int error);

// What a write call gives: how many of the bytes the file took (written, or waiting in its
// buffer), and 0 or the failure that stopped it short.
struct [[nodiscard]] FileWrite {
    std::size_t done = 0;
    int code = 0;
};

// One open output: the descriptor is closed when the object goes. The buffer may hold
// plaintext, so it is wiped when the file is closed.
class ByteFile {
  public:
    ByteFile() = default;
    ByteFile(ByteFile&& other) noexcept { *this = std::move(other); }
    ByteFile& operator=(ByteFile&& other) noexcept;
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    // A descriptor opened elsewhere (standard output, an output file's new file), written in
    // blocks from now on; the file owns it and closes it.
    // bufferBytes: less than a block for an output known to be small (files/input_file.h).
    [[nodiscard]] static ByteFile adoptForWriting(Descriptor fd, std::string_view name,
                                                  std::size_t bufferBytes = FileBlockSize);

    FileWrite writeBlock(std::span<const std::uint8_t> bytes);
    FileWrite writeByte(std::uint8_t byte) { return writeBlock(std::span(&byte, 1)); }
    // Writes what is waiting now, so that a failure shows before the operation reports success.
    // EINTR leaves what is still waiting for the next call.
    FileOutcome flush();
    // Writes what is waiting and closes; a closed file may be closed again. A flush that a
    // signal cuts short (EINTR) leaves the file open.
    FileOutcome close();
    // Closes without writing what is waiting.
    void drop();
    // Where the writer stands: the descriptor's offset plus the bytes waiting; nothing where
    // the descriptor has no offset.
    [[nodiscard]] std::optional<std::uint64_t> logicalOffset() const;

    [[nodiscard]] const std::string& name() const { return name_; }
    // -1 while nothing is open.
    [[nodiscard]] int descriptor() const { return fd_.get(); }

    // What the buffer holds now, so a test can see that a closed file leaves no plaintext.
    [[nodiscard]] std::span<const std::uint8_t> bufferForTest() const {
        return {buffer_.data(), buffer_.size()};
    }

  private:
    int flushWaiting();

    std::string name_;
    Descriptor fd_;
    SecretBuffer buffer_;      // bytes not yet written
    std::size_t waiting_ = 0;  // how many
    std::size_t filled_ = 0;   // the most of the buffer written into since it was last wiped
};

}  // namespace quillmar
