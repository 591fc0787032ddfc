#include "files/byte_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "failure/io_failure.h"
#include "process/io_loops.h"

namespace quillmar {

int storeFailureCode(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? WriteIncomplete : error;
}

// Writes the bytes. Bytes that cannot be stored are dropped with the failure noted. A signal
// that cuts a write short goes to the owner's hook, which may end the run; without a hook it is
// handed back as the failure EINTR, for the owner to decide, unless the write had moved bytes.
void writeAll(ByteFile& file, std::span<const std::uint8_t> bytes) {
    const process::Transfer t =
        process::writeEvery(file.fd, bytes, [&file](std::size_t movedBeforeTheSignal) {
            if (file.whenInterrupted) {
                file.whenInterrupted();
                return true;
            }
            return movedBeforeTheSignal != 0;
        });
    if (t.error != 0) {
        noteFailure(file, t.error == EINTR ? EINTR : storeFailureCode(t.error));
    }
}

// Writes what is waiting.
void flush(ByteFile& file) {
    writeAll(file, std::span<const std::uint8_t>(file.buffer.data(), file.bufferEnd));
    file.bufferEnd = 0;
}

// Reads into bytes directly, bypassing the buffer; false at the end or on a failure (noted).
// A plain file's read waits for no one: a signal meanwhile is only retried.
bool readDirect(ByteFile& file, std::span<std::uint8_t> bytes, std::size_t& done) {
    for (;;) {
        const process::Transfer t = process::readAtLeast(file.fd, bytes.subspan(done), 1);
        done += t.done;
        if (t.error == EINTR) {
            continue;
        }
        if (t.done == 0) {
            noteFailure(file, t.ended ? ReadPastEnd : t.error);
            return false;
        }
        return true;
    }
}

// Reads the next block ahead; 0 at the end of the file, -1 on a failure (noted).
ssize_t readAhead(ByteFile& file) {
    file.bufferStart = 0;
    file.bufferEnd = 0;
    for (;;) {
        const process::Transfer t =
            process::readAtLeast(file.fd, std::span(file.buffer.data(), file.buffer.size()), 1);
        if (t.error == EINTR) {
            continue;
        }
        if (t.error != 0) {
            noteFailure(file, t.error);
            return -1;
        }
        file.bufferEnd = t.done;
        return static_cast<ssize_t>(t.done);
    }
}

// The next block ahead; false at the end of the file (100 noted) or on a failure.
bool refill(ByteFile& file) {
    const ssize_t n = readAhead(file);
    if (n == 0) {
        noteFailure(file, ReadPastEnd);
    }
    return n > 0;
}

void closeDescriptor(ByteFile& file) {
    if (::close(file.fd) != 0 && errno != EINTR) {
        noteFailure(file, file.writing ? storeFailureCode(errno) : errno);
    }
    file.fd = -1;
    file.buffer.wipe();
    file.bufferStart = 0;
    file.bufferEnd = 0;
}

void noteFailure(ByteFile& file, int code) {
    if (file.failure == 0) {
        file.failure = code;
    }
}

int takeFailure(ByteFile& file) {
    const int code = file.failure;
    file.failure = 0;
    return code;
}

ByteFile::~ByteFile() {
    if (fd >= 0) {
        ::close(fd);
    }
}

ByteFile::ByteFile(ByteFile&& other) noexcept {
    *this = std::move(other);
}

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
    if (this != &other) {
        dropFile(*this);
        name_ = std::move(other.name_);
        fd = std::exchange(other.fd, -1);
        writing = std::exchange(other.writing, false);
        buffer = std::move(other.buffer);
        bufferStart = std::exchange(other.bufferStart, 0);
        bufferEnd = std::exchange(other.bufferEnd, 0);
        whenInterrupted = std::move(other.whenInterrupted);
        failure = std::exchange(other.failure, 0);
    }
    return *this;
}

ByteFile ByteFile::adoptForWriting(int fd, std::string_view name) {
    ByteFile file;
    file.name_.assign(name);
    file.fd = fd;
    file.writing = true;
    file.buffer = SecretBuffer(FileBlockSize);
    return file;
}

void bindFile(ByteFile& file, std::string_view name) {
    file.name_.assign(name);
}

void openForReading(ByteFile& file) {
    dropFile(file);
    // Without O_NONBLOCK, opening a FIFO waits for a writer before it can be refused.
    const int fd = ::open(file.name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        noteFailure(file, errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        noteFailure(file, errno);
        ::close(fd);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        noteFailure(file, S_ISDIR(info.st_mode) ? EISDIR : NotAPlainFile);
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd = fd;
    file.writing = false;
    if (file.buffer.size() != FileBlockSize) {
        file.buffer = SecretBuffer(FileBlockSize);
    }
    file.bufferStart = 0;
    file.bufferEnd = 0;
    // The payload is counted from the size; a file that reports 0 but reads bytes (as /proc
    // files do) would be cut short.
    if (info.st_size == 0 && readAhead(file) != 0) {
        dropFile(file);
        noteFailure(file, NotAPlainFile);
    }
}

std::uint8_t readByte(ByteFile& file) {
    if (file.bufferStart == file.bufferEnd && !refill(file)) {
        return 0;
    }
    return file.buffer.data()[file.bufferStart++];
}

std::size_t readBlock(ByteFile& file, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Large reads go straight to the caller's memory: one copy fewer.
        if (file.bufferStart == file.bufferEnd && bytes.size() - done >= file.buffer.size()) {
            if (!readDirect(file, bytes, done)) {
                break;
            }
            continue;
        }
        if (file.bufferStart == file.bufferEnd && !refill(file)) {
            break;
        }
        const std::size_t n = std::min(bytes.size() - done, file.bufferEnd - file.bufferStart);
        std::memcpy(bytes.data() + done, file.buffer.data() + file.bufferStart, n);
        file.bufferStart += n;
        done += n;
    }
    return done;
}

bool atEndOfFile(ByteFile& file) {
    return file.bufferStart == file.bufferEnd && readAhead(file) == 0;
}

void writeByte(ByteFile& file, std::uint8_t byte) {
    file.buffer.data()[file.bufferEnd++] = byte;
    if (file.bufferEnd == file.buffer.size()) {
        flush(file);
    }
}

void writeBlock(ByteFile& file, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // Large writes go straight from the caller's memory once nothing is waiting before them.
    if (bytes.size() >= file.buffer.size()) {
        flush(file);
        writeAll(file, bytes);
        return;
    }
    while (done < bytes.size()) {
        const std::size_t n = std::min(bytes.size() - done, file.buffer.size() - file.bufferEnd);
        std::memcpy(file.buffer.data() + file.bufferEnd, bytes.data() + done, n);
        file.bufferEnd += n;
        done += n;
        if (file.bufferEnd == file.buffer.size()) {
            flush(file);
        }
    }
}

std::int64_t fileSize(ByteFile& file) {
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        noteFailure(file, errno);
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

void flushFile(ByteFile& file) {
    if (file.fd >= 0 && file.writing) {
        flush(file);
    }
}

void closeFile(ByteFile& file) {
    if (file.fd < 0) {
        return;
    }
    if (file.writing) {
        flush(file);
    }
    closeDescriptor(file);
}

void dropFile(ByteFile& file) {
    if (file.fd < 0) {
        return;
    }
    file.bufferEnd = 0;
    ::close(file.fd);
    file.fd = -1;
    file.buffer.wipe();
    file.bufferStart = 0;
}

std::optional<std::uint64_t> logicalOffset(const ByteFile& file) {
    const off_t at = ::lseek(file.fd, 0, SEEK_CUR);
    if (at < 0) {
        return std::nullopt;
    }
    return file.writing ? static_cast<std::uint64_t>(at) + file.bufferEnd
                        : static_cast<std::uint64_t>(at) - (file.bufferEnd - file.bufferStart);
}

void readOnFrom(ByteFile& file, std::uint64_t position) {
    file.buffer.wipe();
    file.bufferStart = file.bufferEnd = 0;
    (void)::lseek(file.fd, static_cast<off_t>(position), SEEK_SET);
}

}  // namespace quillmar
