#include "files/byte_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "process/io_loops.h"

namespace quillmar {

namespace {

// A signal's cut is handed back as EINTR; a failure to store bytes is WriteIncomplete.
int writeCode(const process::Transfer& t) {
    return t.error == EINTR ? EINTR : storeFailureCode(t.error);
}

}  // namespace

int storeFailureCode(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? WriteIncomplete : error;
}

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
    if (this != &other) {
        drop();
        name_ = std::move(other.name_);
        fd_ = std::move(other.fd_);
        buffer_ = std::move(other.buffer_);
        waiting_ = std::exchange(other.waiting_, 0);
        filled_ = std::exchange(other.filled_, 0);
    }
    return *this;
}

ByteFile ByteFile::adoptForWriting(Descriptor fd, std::string_view name, std::size_t bufferBytes) {
    ByteFile file;
    file.name_.assign(name);
    file.fd_ = std::move(fd);
    file.buffer_ = SecretBuffer(std::clamp<std::size_t>(bufferBytes, 1, FileBlockSize));
    return file;
}

// Writes what is waiting. After a signal, what it did not write stays waiting, first in the
// buffer; after a failure, the bytes that could not be stored are dropped.
int ByteFile::flushWaiting() {
    if (waiting_ == 0) {
        return 0;
    }
    const process::Transfer t =
        process::writeAll(fd_.get(), std::span<const std::uint8_t>(buffer_.data(), waiting_));
    if (t.error == EINTR) {
        std::memmove(buffer_.data(), buffer_.data() + t.done, waiting_ - t.done);
        waiting_ -= t.done;
        return EINTR;
    }
    waiting_ = 0;
    return writeCode(t);
}

FileWrite ByteFile::writeBlock(std::span<const std::uint8_t> bytes) {
    // Large writes go straight from the caller's memory once nothing is waiting before them.
    if (bytes.size() >= buffer_.size()) {
        if (const int code = flushWaiting(); code != 0) {
            return {0, code};
        }
        const process::Transfer t = process::writeAll(fd_.get(), bytes);
        return {t.done, writeCode(t)};
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (waiting_ == buffer_.size()) {
            if (const int code = flushWaiting(); code != 0) {
                return {done, code};
            }
        }
        const std::size_t n = std::min(bytes.size() - done, buffer_.size() - waiting_);
        std::memcpy(buffer_.data() + waiting_, bytes.data() + done, n);
        waiting_ += n;
        filled_ = std::max(filled_, waiting_);
        done += n;
        // A full block goes out at once: a pipe's reader gets it sooner.
        if (waiting_ == buffer_.size()) {
            if (const int code = flushWaiting(); code != 0) {
                return {done, code};
            }
        }
    }
    return {done, 0};
}

FileOutcome ByteFile::flush() {
    if (!fd_) {
        return {};
    }
    return {flushWaiting()};
}

FileOutcome ByteFile::close() {
    if (!fd_) {
        return {};
    }
    const int waiting = flushWaiting();
    if (waiting == EINTR) {
        return {EINTR};
    }
    int closed = 0;
    if (::close(fd_.release()) != 0 && errno != EINTR) {
        closed = storeFailureCode(errno);
    }
    drop();
    return {waiting != 0 ? waiting : closed};
}

void ByteFile::drop() {
    waiting_ = 0;
    fd_.reset();
    // Only what was written into it: the rest is as zero as it came.
    wipeBytes(buffer_.data(), filled_);
    filled_ = 0;
}

std::optional<std::uint64_t> ByteFile::logicalOffset() const {
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at) + waiting_;
}

}  // namespace quillmar
