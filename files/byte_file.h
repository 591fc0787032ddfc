#pragma once
// Files of one-byte records, buffered in large blocks. A failed call notes its code on the file
// (failure/io_failure.h): 100 for a read past the end, 101 for a write that cannot store its
// bytes, the system's error number otherwise. The caller takes it and decides what it means.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "failure/io_failure.h"
#include "secrets/secret_buffer.h"

namespace quillmar {

// One open file: the descriptor is closed when the object goes. The buffer may hold
// plaintext, so it is wiped when the file is closed.
struct ByteFile {
    ByteFile() = default;
    ~ByteFile();
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    std::string name;
    int fd = -1;
    bool writing = false;
    SecretBuffer buffer;          // read-ahead or not yet written bytes
    std::size_t bufferStart = 0;  // reading: next unread byte in buffer
    std::size_t bufferEnd = 0;    // reading: end of the read-ahead; writing: bytes waiting
    // Runs when a signal interrupts a write that waits (a FIFO nobody reads); the write goes on
    // when it returns. The owner's chance to act on a break or a termination. Without it such a
    // write fails with EINTR.
    std::function<void()> whenInterrupted;
    // The first failure since it was last taken (0 for none): later ones follow from it.
    int failure = 0;
};

// Keeps the code unless an earlier failure is still untaken.
void noteFailure(ByteFile& file, int code);
// The first failure since the last take (0 for none), cleared.
[[nodiscard]] int takeFailure(ByteFile& file);

inline constexpr std::size_t FileBlockSize = 64 * 1024;

// The code noted for an input that is not a plain file (a FIFO, a device, a socket),
// or one whose size says nothing of what it holds (/proc files report 0).
inline constexpr int NotAPlainFile = EINVAL;
// The code for an input that still holds bytes once its size has been read: it grew meanwhile.
inline constexpr int InputChanged = EIO;

void bindFile(ByteFile& file, std::string_view name);
// An existing plain file, read only, positioned at its first byte. Directories, FIFOs,
// devices, sockets and files that hold data while reporting a size of 0 are refused.
void openForReading(ByteFile& file);

std::uint8_t readByte(ByteFile& file);
// Fills the span and returns its size, or returns how many bytes there were and notes 100
// when the file ends first.
std::size_t readBlock(ByteFile& file, std::span<std::uint8_t> bytes);
// True when no byte is left to read. A file that grew while it was read is not at its end
// after its size has been read.
bool atEndOfFile(ByteFile& file);
void writeByte(ByteFile& file, std::uint8_t byte);
void writeBlock(ByteFile& file, std::span<const std::uint8_t> bytes);
std::int64_t fileSize(ByteFile& file);
// The permission bits of the open file (0 when they cannot be read).
mode_t permissionBits(const ByteFile& file);
// Writes what is waiting now, so that a failure shows before the operation reports success.
void flushFile(ByteFile& file);
// Writes what is waiting and closes; a closed file may be closed again.
void closeFile(ByteFile& file);
// Closes without writing what is waiting.
void dropFile(ByteFile& file);

// True when both names lead to one existing file (a link, another path, another letter case on
// a file system that ignores case).
bool namesSameFile(const std::string& first, const std::string& second);

}  // namespace quillmar
