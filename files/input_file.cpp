#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "process/io_loops.h"

namespace quillmar {

namespace {

// A plain file's read waits for no one: a signal meanwhile is only retried.
process::Transfer readSome(int fd, std::span<std::uint8_t> bytes) {
    for (;;) {
        const process::Transfer t = process::readAtLeast(fd, bytes, 1);
        if (t.error != EINTR || t.done != 0) {
            return t;
        }
    }
}

}  // namespace

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        forget();
        name_ = std::move(other.name_);
        fd_ = std::move(other.fd_);
        buffer_ = std::move(other.buffer_);
        bufferStart_ = std::exchange(other.bufferStart_, 0);
        bufferEnd_ = std::exchange(other.bufferEnd_, 0);
        filled_ = std::exchange(other.filled_, 0);
    }
    return *this;
}

// The next block ahead: 0 (with nothing read ahead at the end of the file) or the read's code.
int InputFile::readAhead() {
    bufferStart_ = 0;
    const process::Transfer t = readSome(fd_.get(), std::span(buffer_.data(), buffer_.size()));
    bufferEnd_ = t.done;
    filled_ = std::max(filled_, bufferEnd_);
    return t.done != 0 ? 0 : t.error;
}

void InputFile::forget() {
    fd_.reset();
    // Only what was read into it: the rest is as zero as it came.
    wipeBytes(buffer_.data(), filled_);
    filled_ = 0;
    bufferStart_ = 0;
    bufferEnd_ = 0;
}

std::size_t bufferBytesFor(std::uint64_t fileBytes) {
    constexpr std::uint64_t Page = 4096;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(FileBlockSize, (fileBytes / Page + 1) * Page));
}

FileOutcome InputFile::open(std::string_view name) {
    struct stat info {};
    return openWith(name, 0, info);
}

FileOutcome InputFile::openFound(std::string_view name, struct stat& opened) {
    opened = {};
    return openWith(name, O_NOFOLLOW, opened);
}

FileOutcome InputFile::openWith(std::string_view name, int flags, struct stat& info) {
    forget();
    name_.assign(name);
    // Without O_NONBLOCK, opening a FIFO waits for a writer before it can be refused.
    Descriptor fd(::open(name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags));
    if (!fd) {
        return {errno};
    }
    if (::fstat(fd.get(), &info) != 0) {
        return {errno};
    }
    if (!S_ISREG(info.st_mode)) {
        return {S_ISDIR(info.st_mode) ? EISDIR : NotAPlainFile};
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    fd_ = std::move(fd);
    if (const std::size_t wanted = bufferBytesFor(static_cast<std::uint64_t>(info.st_size));
        buffer_.size() != wanted) {
        buffer_ = SecretBuffer(wanted);
    }
    // The payload is counted from the size; a file that reports 0 but reads bytes (as /proc
    // files do) would be cut short.
    if (info.st_size == 0) {
        const int code = readAhead();
        if (code != 0 || bufferEnd_ != 0) {
            forget();
            return {code != 0 ? code : NotAPlainFile};
        }
    }
    return {};
}

FileByte InputFile::readByte() {
    if (bufferStart_ == bufferEnd_) {
        if (const int code = readAhead(); code != 0 || bufferEnd_ == 0) {
            return {0, code != 0 ? code : ReadPastEnd};
        }
    }
    return {buffer_.data()[bufferStart_++], 0};
}

FileRead InputFile::readBlock(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (bufferStart_ == bufferEnd_) {
            // Large reads go straight to the caller's memory: one copy fewer.
            if (bytes.size() - done >= buffer_.size()) {
                const process::Transfer t = readSome(fd_.get(), bytes.subspan(done));
                done += t.done;
                if (t.done == 0) {
                    return {done, t.ended ? ReadPastEnd : t.error};
                }
                continue;
            }
            if (const int code = readAhead(); code != 0 || bufferEnd_ == 0) {
                return {done, code != 0 ? code : ReadPastEnd};
            }
        }
        const std::size_t n = std::min(bytes.size() - done, bufferEnd_ - bufferStart_);
        std::memcpy(bytes.data() + done, buffer_.data() + bufferStart_, n);
        bufferStart_ += n;
        done += n;
    }
    return {done, 0};
}

FileOutcome InputFile::atEnd() {
    if (bufferStart_ != bufferEnd_) {
        return {InputChanged};
    }
    if (const int code = readAhead(); code != 0) {
        return {code};
    }
    return {bufferEnd_ != 0 ? InputChanged : 0};
}

FileSize InputFile::size() const {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        return {0, errno};
    }
    return {static_cast<std::int64_t>(info.st_size), 0};
}

FileOutcome InputFile::close() {
    int code = 0;
    if (fd_ && ::close(fd_.release()) != 0 && errno != EINTR) {
        code = errno;
    }
    forget();
    return {code};
}

std::optional<std::uint64_t> InputFile::logicalOffset() const {
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at) - (bufferEnd_ - bufferStart_);
}

void InputFile::readOnFrom(std::uint64_t position) {
    wipeBytes(buffer_.data(), filled_);
    filled_ = 0;
    bufferStart_ = bufferEnd_ = 0;
    (void)::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET);
}

}  // namespace quillmar
