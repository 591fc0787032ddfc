#pragma once
// Files of one-byte records, buffered in large blocks. A failure's code (failure/io_failure.h):
// 100 for a read past the end, 101 for a write that cannot store its bytes, the system's error
// number otherwise. The opening and the writing calls return it; the reading calls note it on
// the file, for the caller to take, as do the older free calls for every call.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "failure/io_failure.h"
#include "files/descriptor.h"
#include "files/file_outcome.h"
#include "secrets/secret_buffer.h"

namespace quillmar {

inline constexpr std::size_t FileBlockSize = 64 * 1024;

// The code noted for an input that is not a plain file (a FIFO, a device, a socket),
// or one whose size says nothing of what it holds (/proc files report 0).
inline constexpr int NotAPlainFile = EINVAL;
// The code for an input that still holds bytes once its size has been read: it grew meanwhile.
inline constexpr int InputChanged = EIO;

// The code for a failed write or sync's error number: a full disk, a quota or a size limit is
// a write that cannot store its bytes (WriteIncomplete); any other error is its own code.
[[nodiscard]] int storeFailureCode(int error);

// One open file: the descriptor is closed when the object goes. The buffer may hold
// plaintext, so it is wiped when the file is closed. Its state is reached only through the
// calls below, which keep the buffer and the descriptor in step.
class ByteFile {
  public:
    ByteFile() = default;
    ~ByteFile();
    ByteFile(ByteFile&& other) noexcept;
    ByteFile& operator=(ByteFile&& other) noexcept;
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    // A descriptor opened elsewhere (standard output, an output file's new file), written in
    // blocks from now on; the file owns it and closes it.
    [[nodiscard]] static ByteFile adoptForWriting(int fd, std::string_view name);

    // Keeps the code unless an earlier failure is still untaken.
    void noteFailure(int code);
    // The first failure since the last take (0 for none), cleared.
    [[nodiscard]] int takeFailure();

    void bind(std::string_view name);
    // An existing plain file, read only, positioned at its first byte. Directories, FIFOs,
    // devices, sockets and files that hold data while reporting a size of 0 are refused.
    FileOutcome openForReading();

    [[nodiscard]] std::uint8_t readByte();
    // Fills the span and returns its size, or returns how many bytes there were and notes 100
    // when the file ends first.
    [[nodiscard]] std::size_t readBlock(std::span<std::uint8_t> bytes);
    // True when no byte is left to read. A file that grew while it was read is not at its end
    // after its size has been read.
    [[nodiscard]] bool atEnd();
    // Bytes that cannot be stored are dropped, with the failure returned.
    FileOutcome writeByte(std::uint8_t byte);
    FileOutcome writeBlock(std::span<const std::uint8_t> bytes);
    [[nodiscard]] std::int64_t size();
    // Writes what is waiting now, so that a failure shows before the operation reports success.
    FileOutcome flush();
    // Writes what is waiting and closes; a closed file may be closed again.
    FileOutcome close();
    // Closes without writing what is waiting.
    void drop();
    // Where the file stands for its reader or writer: the descriptor's offset less the bytes
    // read ahead, plus the bytes waiting to be written; nothing where the descriptor has no
    // offset.
    [[nodiscard]] std::optional<std::uint64_t> logicalOffset() const;
    // Forgets (and wipes) what was read ahead and goes on reading at position: for bytes that
    // were taken from the descriptor directly, by offset.
    void readOnFrom(std::uint64_t position);

    [[nodiscard]] const std::string& name() const { return name_; }
    // -1 while nothing is open.
    [[nodiscard]] int descriptor() const { return fd_.get(); }
    // The failure noted and not yet taken (0 for none), left in place.
    [[nodiscard]] int pendingFailure() const { return failure_; }
    [[nodiscard]] bool isForWriting() const { return writing_; }

    // Runs when a signal interrupts a write that waits (a FIFO nobody reads); the write goes on
    // when it returns. The owner's chance to act on a break or a termination. Without it such a
    // write fails with EINTR.
    void setWhenInterrupted(std::function<void()> hook) { whenInterrupted_ = std::move(hook); }

    // What the buffer holds now, so a test can see that a closed file leaves no plaintext.
    [[nodiscard]] std::span<const std::uint8_t> bufferForTest() const {
        return {buffer_.data(), buffer_.size()};
    }

  private:
    // 0 or the failure's code, as the calls above.
    int writeOut(std::span<const std::uint8_t> bytes);
    int flushWaiting();
    bool readDirect(std::span<std::uint8_t> bytes, std::size_t& done);
    int readAheadOnce();
    ssize_t readAhead();
    bool refill();
    int closeDescriptor();

    std::string name_;
    Descriptor fd_;
    bool writing_ = false;
    SecretBuffer buffer_;          // read-ahead or not yet written bytes
    std::size_t bufferStart_ = 0;  // reading: next unread byte in buffer
    std::size_t bufferEnd_ = 0;    // reading: end of the read-ahead; writing: bytes waiting
    std::function<void()> whenInterrupted_;
    // The first failure since it was last taken (0 for none): later ones follow from it.
    int failure_ = 0;
};

// The same calls by their older names, for the callers written against them.
inline void noteFailure(ByteFile& file, int code) {
    file.noteFailure(code);
}
[[nodiscard]] inline int takeFailure(ByteFile& file) {
    return file.takeFailure();
}
inline void bindFile(ByteFile& file, std::string_view name) {
    file.bind(name);
}
inline void openForReading(ByteFile& file) {
    if (const FileOutcome opened = file.openForReading(); !opened) {
        file.noteFailure(opened.code);
    }
}
[[nodiscard]] inline std::uint8_t readByte(ByteFile& file) {
    return file.readByte();
}
[[nodiscard]] inline std::size_t readBlock(ByteFile& file, std::span<std::uint8_t> bytes) {
    return file.readBlock(bytes);
}
[[nodiscard]] inline bool atEndOfFile(ByteFile& file) {
    return file.atEnd();
}
inline void writeByte(ByteFile& file, std::uint8_t byte) {
    if (const FileOutcome written = file.writeByte(byte); !written) {
        file.noteFailure(written.code);
    }
}
inline void writeBlock(ByteFile& file, std::span<const std::uint8_t> bytes) {
    if (const FileOutcome written = file.writeBlock(bytes); !written) {
        file.noteFailure(written.code);
    }
}
[[nodiscard]] inline std::int64_t fileSize(ByteFile& file) {
    return file.size();
}
inline void flushFile(ByteFile& file) {
    if (const FileOutcome flushed = file.flush(); !flushed) {
        file.noteFailure(flushed.code);
    }
}
inline void closeFile(ByteFile& file) {
    if (const FileOutcome closed = file.close(); !closed) {
        file.noteFailure(closed.code);
    }
}
inline void dropFile(ByteFile& file) {
    file.drop();
}
[[nodiscard]] inline std::optional<std::uint64_t> logicalOffset(const ByteFile& file) {
    return file.logicalOffset();
}
inline void readOnFrom(ByteFile& file, std::uint64_t position) {
    file.readOnFrom(position);
}

}  // namespace quillmar
