#pragma once
// A plain file read in large blocks. Every call returns its result: the bytes it read, or the
// failure's code (failure/io_failure.h): 100 for a read past the end, the system's error number
// otherwise. Nothing is left on the file to take afterwards.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "failure/io_failure.h"
#include "files/descriptor.h"
#include "files/file_outcome.h"
#include "secrets/secret_buffer.h"

namespace quillmar {

inline constexpr std::size_t FileBlockSize = 64 * 1024;

// The buffer for a file of this many bytes: a block, or less for a smaller file (whole pages,
// room for a byte more than it holds), so that a small file costs little memory to fill and wipe.
std::size_t bufferBytesFor(std::uint64_t fileBytes);

// The code for an input that is not a plain file (a FIFO, a device, a socket), or one whose size
// says nothing of what it holds (/proc files report 0).
inline constexpr int NotAPlainFile = EINVAL;
// The code for an input that still holds bytes once its size has been read: it grew meanwhile.
inline constexpr int InputChanged = EIO;

// What a read call gives: how many bytes it read, and 0 or the failure that stopped it short.
struct [[nodiscard]] FileRead {
    std::size_t done = 0;
    int code = 0;
};

// A byte and whether it came: code 0, or the failure (ReadPastEnd at the end).
struct [[nodiscard]] FileByte {
    std::uint8_t byte = 0;
    int code = 0;
};

struct [[nodiscard]] FileSize {
    std::int64_t bytes = 0;
    int code = 0;
};

// One open input: the descriptor is closed when the object goes. The read-ahead may hold
// plaintext, so it is wiped when the file is closed.
class InputFile {
  public:
    InputFile() = default;
    InputFile(InputFile&& other) noexcept { *this = std::move(other); }
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // An existing plain file, read only, positioned at its first byte. Directories, FIFOs,
    // devices, sockets and files that hold data while reporting a size of 0 are refused.
    FileOutcome open(std::string_view name);
    // As open(), for a file a walk found, opened once: a link put at the name meanwhile is not
    // followed (ELOOP), and what was opened is described in opened (once it is open, whatever
    // it is), for the caller to tell whether it is still the file the walk saw.
    FileOutcome openFound(std::string_view name, struct stat& opened);

    FileByte readByte();
    // Fills the span, or stops short at the end (ReadPastEnd) or at a failure.
    FileRead readBlock(std::span<std::uint8_t> bytes);
    // 0 when no byte is left to read; InputChanged when the file still holds bytes (it grew
    // while it was read; what was looked at is kept for the next read); or a failed read's code.
    FileOutcome atEnd();
    FileSize size() const;
    // A closed file may be closed again.
    FileOutcome close();
    // Where the reader stands: the descriptor's offset less the bytes read ahead.
    [[nodiscard]] std::optional<std::uint64_t> logicalOffset() const;
    // Forgets (and wipes) what was read ahead and goes on reading at position: for bytes that
    // were taken from the descriptor directly, by offset.
    void readOnFrom(std::uint64_t position);

    [[nodiscard]] const std::string& name() const { return name_; }
    // -1 while nothing is open.
    [[nodiscard]] int descriptor() const { return fd_.get(); }

    // What the read-ahead holds now, so a test can see that a closed file leaves no plaintext.
    [[nodiscard]] std::span<const std::uint8_t> bufferForTest() const {
        return {buffer_.data(), buffer_.size()};
    }

  private:
    FileOutcome openWith(std::string_view name, int flags, struct stat& info);
    int readAhead();
    void forget();

    std::string name_;
    Descriptor fd_;
    SecretBuffer buffer_;          // read ahead
    std::size_t bufferStart_ = 0;  // next unread byte in the buffer
    std::size_t bufferEnd_ = 0;    // end of the read-ahead
    std::size_t filled_ = 0;       // the most of the buffer read into since it was last wiped
};

}  // namespace quillmar
