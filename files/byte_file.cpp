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
void ByteFile::writeOut(std::span<const std::uint8_t> bytes) {
    const process::Transfer t =
        process::writeEvery(fd_.get(), bytes, [this](std::size_t movedBeforeTheSignal) {
            if (whenInterrupted_) {
                whenInterrupted_();
                return true;
            }
            return movedBeforeTheSignal != 0;
        });
    if (t.error != 0) {
        noteFailure(t.error == EINTR ? EINTR : storeFailureCode(t.error));
    }
}

// Writes what is waiting.
void ByteFile::flushWaiting() {
    writeOut(std::span<const std::uint8_t>(buffer_.data(), bufferEnd_));
    bufferEnd_ = 0;
}

// Reads into bytes directly, bypassing the buffer; false at the end or on a failure (noted).
// A plain file's read waits for no one: a signal meanwhile is only retried.
bool ByteFile::readDirect(std::span<std::uint8_t> bytes, std::size_t& done) {
    for (;;) {
        const process::Transfer t = process::readAtLeast(fd_.get(), bytes.subspan(done), 1);
        done += t.done;
        if (t.error == EINTR) {
            continue;
        }
        if (t.done == 0) {
            noteFailure(t.ended ? ReadPastEnd : t.error);
            return false;
        }
        return true;
    }
}

// Reads the next block ahead; 0 at the end of the file, -1 on a failure (noted).
ssize_t ByteFile::readAhead() {
    bufferStart_ = 0;
    bufferEnd_ = 0;
    for (;;) {
        const process::Transfer t =
            process::readAtLeast(fd_.get(), std::span(buffer_.data(), buffer_.size()), 1);
        if (t.error == EINTR) {
            continue;
        }
        if (t.error != 0) {
            noteFailure(t.error);
            return -1;
        }
        bufferEnd_ = t.done;
        return static_cast<ssize_t>(t.done);
    }
}

// The next block ahead; false at the end of the file (100 noted) or on a failure.
bool ByteFile::refill() {
    const ssize_t n = readAhead();
    if (n == 0) {
        noteFailure(ReadPastEnd);
    }
    return n > 0;
}

void ByteFile::closeDescriptor() {
    if (::close(fd_.release()) != 0 && errno != EINTR) {
        noteFailure(writing_ ? storeFailureCode(errno) : errno);
    }
    buffer_.wipe();
    bufferStart_ = 0;
    bufferEnd_ = 0;
}

void ByteFile::noteFailure(int code) {
    if (failure_ == 0) {
        failure_ = code;
    }
}

int ByteFile::takeFailure() {
    const int code = failure_;
    failure_ = 0;
    return code;
}

ByteFile::~ByteFile() = default;

ByteFile::ByteFile(ByteFile&& other) noexcept {
    *this = std::move(other);
}

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
    if (this != &other) {
        drop();
        name_ = std::move(other.name_);
        fd_ = std::move(other.fd_);
        writing_ = std::exchange(other.writing_, false);
        buffer_ = std::move(other.buffer_);
        bufferStart_ = std::exchange(other.bufferStart_, 0);
        bufferEnd_ = std::exchange(other.bufferEnd_, 0);
        whenInterrupted_ = std::move(other.whenInterrupted_);
        failure_ = std::exchange(other.failure_, 0);
    }
    return *this;
}

ByteFile ByteFile::adoptForWriting(int fd, std::string_view name) {
    ByteFile file;
    file.name_.assign(name);
    file.fd_.reset(fd);
    file.writing_ = true;
    file.buffer_ = SecretBuffer(FileBlockSize);
    return file;
}

void ByteFile::bind(std::string_view name) {
    name_.assign(name);
}

void ByteFile::openForReading() {
    drop();
    // Without O_NONBLOCK, opening a FIFO waits for a writer before it can be refused.
    Descriptor fd(::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        noteFailure(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        noteFailure(errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        noteFailure(S_ISDIR(info.st_mode) ? EISDIR : NotAPlainFile);
        return;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    fd_ = std::move(fd);
    writing_ = false;
    if (buffer_.size() != FileBlockSize) {
        buffer_ = SecretBuffer(FileBlockSize);
    }
    bufferStart_ = 0;
    bufferEnd_ = 0;
    // The payload is counted from the size; a file that reports 0 but reads bytes (as /proc
    // files do) would be cut short.
    if (info.st_size == 0 && readAhead() != 0) {
        drop();
        noteFailure(NotAPlainFile);
    }
}

std::uint8_t ByteFile::readByte() {
    if (bufferStart_ == bufferEnd_ && !refill()) {
        return 0;
    }
    return buffer_.data()[bufferStart_++];
}

std::size_t ByteFile::readBlock(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Large reads go straight to the caller's memory: one copy fewer.
        if (bufferStart_ == bufferEnd_ && bytes.size() - done >= buffer_.size()) {
            if (!readDirect(bytes, done)) {
                break;
            }
            continue;
        }
        if (bufferStart_ == bufferEnd_ && !refill()) {
            break;
        }
        const std::size_t n = std::min(bytes.size() - done, bufferEnd_ - bufferStart_);
        std::memcpy(bytes.data() + done, buffer_.data() + bufferStart_, n);
        bufferStart_ += n;
        done += n;
    }
    return done;
}

bool ByteFile::atEnd() {
    return bufferStart_ == bufferEnd_ && readAhead() == 0;
}

void ByteFile::writeByte(std::uint8_t byte) {
    buffer_.data()[bufferEnd_++] = byte;
    if (bufferEnd_ == buffer_.size()) {
        flushWaiting();
    }
}

void ByteFile::writeBlock(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // Large writes go straight from the caller's memory once nothing is waiting before them.
    if (bytes.size() >= buffer_.size()) {
        flushWaiting();
        writeOut(bytes);
        return;
    }
    while (done < bytes.size()) {
        const std::size_t n = std::min(bytes.size() - done, buffer_.size() - bufferEnd_);
        std::memcpy(buffer_.data() + bufferEnd_, bytes.data() + done, n);
        bufferEnd_ += n;
        done += n;
        if (bufferEnd_ == buffer_.size()) {
            flushWaiting();
        }
    }
}

std::int64_t ByteFile::size() {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        noteFailure(errno);
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

void ByteFile::flush() {
    if (fd_ && writing_) {
        flushWaiting();
    }
}

void ByteFile::close() {
    if (!fd_) {
        return;
    }
    if (writing_) {
        flushWaiting();
    }
    closeDescriptor();
}

void ByteFile::drop() {
    if (!fd_) {
        return;
    }
    bufferEnd_ = 0;
    fd_.reset();
    buffer_.wipe();
    bufferStart_ = 0;
}

std::optional<std::uint64_t> ByteFile::logicalOffset() const {
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0) {
        return std::nullopt;
    }
    return writing_ ? static_cast<std::uint64_t>(at) + bufferEnd_
                    : static_cast<std::uint64_t>(at) - (bufferEnd_ - bufferStart_);
}

void ByteFile::readOnFrom(std::uint64_t position) {
    buffer_.wipe();
    bufferStart_ = bufferEnd_ = 0;
    (void)::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET);
}

}  // namespace quillmar
