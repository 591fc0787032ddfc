#pragma once
// Files of one-byte records, buffered in large blocks. Failures are left as the pending code
// (failure/io_status.h): 100 for a read past the end, 101 for a write that cannot store its
// bytes, the system's error number otherwise.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillmar {

struct ByteFile {
    std::string name;
    int fd = -1;
    bool writing = false;
    std::vector<std::uint8_t> buffer;  // read-ahead or not yet written bytes
    std::size_t bufferStart = 0;       // reading: next unread byte in buffer
    std::size_t bufferEnd = 0;         // reading: end of the read-ahead; writing: bytes waiting
};

inline constexpr std::size_t FileBlockSize = 64 * 1024;

void bindFile(ByteFile& file, std::string_view name);
// An existing file, read only, positioned at its first byte. A directory is not a file.
void openForReading(ByteFile& file);
// Creates the file, or empties an existing one, for writing.
void createForWriting(ByteFile& file);

std::uint8_t readByte(ByteFile& file);
// Fills the span and returns its size, or returns how many bytes there were and leaves 100
// pending when the file ends first.
std::size_t readBlock(ByteFile& file, std::span<std::uint8_t> bytes);
void writeByte(ByteFile& file, std::uint8_t byte);
void writeBlock(ByteFile& file, std::span<const std::uint8_t> bytes);
std::int64_t fileSize(ByteFile& file);
// Writes what is waiting now, so that a failure shows before the operation reports success.
void flushFile(ByteFile& file);
// Writes what is waiting and closes; a closed file may be closed again.
void closeFile(ByteFile& file);

// Every open file, closed keeping what was written: for the ways out of the program.
void closeAllFiles();

// True when both names lead to one existing file (a link, another path, another letter case on
// a file system that ignores case).
bool namesSameFile(const std::string& first, const std::string& second);

}  // namespace quillmar
