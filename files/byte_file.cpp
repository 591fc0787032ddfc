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
int ByteFile::writeOut(std::span<const std::uint8_t> bytes) {
    const process::Transfer t =
        process::writeEvery(fd_.get(), bytes, [this](std::size_t movedBeforeTheSignal) {
            if (whenInterrupted_) {
                whenInterrupted_();
                return true;
            }
            return movedBeforeTheSignal != 0;
        });
    return t.error == EINTR ? EINTR : storeFailureCode(t.error);
}

// Writes what is waiting.
int ByteFile::flushWaiting() {
    const int code = writeOut(std::span<const std::uint8_t>(buffer_.data(), bufferEnd_));
    bufferEnd_ = 0;
    return code;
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

// Reads the next block ahead; 0 or the failed read's code.
int ByteFile::readAheadOnce() {
    bufferStart_ = 0;
    bufferEnd_ = 0;
    for (;;) {
        const process::Transfer t =
            process::readAtLeast(fd_.get(), std::span(buffer_.data(), buffer_.size()), 1);
        if (t.error == EINTR) {
            continue;
        }
        bufferEnd_ = t.done;
        return t.error;
    }
}

// Reads the next block ahead; 0 at the end of the file, -1 on a failure (noted).
ssize_t ByteFile::readAhead() {
    if (const int code = readAheadOnce(); code != 0) {
        noteFailure(code);
        return -1;
    }
    return static_cast<ssize_t>(bufferEnd_);
}

// The next block ahead; false at the end of the file (100 noted) or on a failure.
bool ByteFile::refill() {
    const ssize_t n = readAhead();
    if (n == 0) {
        noteFailure(ReadPastEnd);
    }
    return n > 0;
}

int ByteFile::closeDescriptor() {
    int code = 0;
    if (::close(fd_.release()) != 0 && errno != EINTR) {
        code = writing_ ? storeFailureCode(errno) : errno;
    }
    buffer_.wipe();
    bufferStart_ = 0;
    bufferEnd_ = 0;
    return code;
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

FileOutcome ByteFile::openForReading() {
    drop();
    // Without O_NONBLOCK, opening a FIFO waits for a writer before it can be refused.
    Descriptor fd(::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return {errno};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return {errno};
    }
    if (!S_ISREG(info.st_mode)) {
        return {S_ISDIR(info.st_mode) ? EISDIR : NotAPlainFile};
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
    if (info.st_size == 0) {
        const int code = readAheadOnce();
        if (code != 0 || bufferEnd_ != 0) {
            drop();
            return {code != 0 ? code : NotAPlainFile};
        }
    }
    return {};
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

FileOutcome ByteFile::writeByte(std::uint8_t byte) {
    buffer_.data()[bufferEnd_++] = byte;
    if (bufferEnd_ == buffer_.size()) {
        return {flushWaiting()};
    }
    return {};
}

FileOutcome ByteFile::writeBlock(std::span<const std::uint8_t> bytes) {
    // Large writes go straight from the caller's memory once nothing is waiting before them.
    if (bytes.size() >= buffer_.size()) {
        const int waiting = flushWaiting();
        const int code = writeOut(bytes);
        return {waiting != 0 ? waiting : code};
    }
    int code = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t n = std::min(bytes.size() - done, buffer_.size() - bufferEnd_);
        std::memcpy(buffer_.data() + bufferEnd_, bytes.data() + done, n);
        bufferEnd_ += n;
        done += n;
        if (bufferEnd_ == buffer_.size()) {
            const int flushed = flushWaiting();
            code = code != 0 ? code : flushed;
        }
    }
    return {code};
}

std::int64_t ByteFile::size() {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        noteFailure(errno);
        return 0;
    }
    return static_cast<std::int64_t>(info.st_size);
}

FileOutcome ByteFile::flush() {
    if (fd_ && writing_) {
        return {flushWaiting()};
    }
    return {};
}

FileOutcome ByteFile::close() {
    if (!fd_) {
        return {};
    }
    const int waiting = writing_ ? flushWaiting() : 0;
    const int closed = closeDescriptor();
    return {waiting != 0 ? waiting : closed};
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
