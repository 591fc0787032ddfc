#include "files/byte_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "failure/io_status.h"

namespace quillmar {

namespace {

// The program has two files open at most; the ways out of the program close what is here.
std::array<ByteFile*, 4> openFiles{};

void remember(ByteFile& file) {
    for (auto& slot : openFiles) {
        if (slot == nullptr || slot == &file) {
            slot = &file;
            return;
        }
    }
}

void forget(ByteFile& file) {
    for (auto& slot : openFiles) {
        if (slot == &file) {
            slot = nullptr;
        }
    }
}

int writeFailureCode(int error) {
    // A full disk, a quota or a size limit: the bytes cannot be stored.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        return WriteIncomplete;
    }
    return error;
}

// Writes the bytes. Bytes that cannot be stored are dropped with the failure left pending.
void writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            setPendingIo(n == 0 ? WriteIncomplete : writeFailureCode(errno));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Writes what is waiting.
void flush(ByteFile& file) {
    writeAll(file.fd, std::span(file.buffer).first(file.bufferEnd));
    file.bufferEnd = 0;
}

// Reads into bytes directly, bypassing the buffer; false at the end or on a failure (pending).
bool readDirect(ByteFile& file, std::span<std::uint8_t> bytes, std::size_t& done) {
    for (;;) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            setPendingIo(n == 0 ? ReadPastEnd : errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
        return true;
    }
}

// Reads the next block ahead; false at the end of the file or on a failure (left pending).
bool refill(ByteFile& file) {
    file.bufferStart = 0;
    file.bufferEnd = 0;
    for (;;) {
        const ssize_t n = ::read(file.fd, file.buffer.data(), file.buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            setPendingIo(errno);
            return false;
        }
        if (n == 0) {
            setPendingIo(ReadPastEnd);
            return false;
        }
        file.bufferEnd = static_cast<std::size_t>(n);
        return true;
    }
}

void openWith(ByteFile& file, int flags, bool writing) {
    if (file.fd >= 0) {
        closeFile(file);
    }
    const int fd = ::open(file.name.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        setPendingIo(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        setPendingIo(EISDIR);
        return;
    }
    file.fd = fd;
    file.writing = writing;
    file.buffer.resize(FileBlockSize);
    file.bufferStart = 0;
    file.bufferEnd = 0;
    remember(file);
}

}  // namespace

void bindFile(ByteFile& file, std::string_view name) {
    file.name.assign(name);
}

void openForReading(ByteFile& file) {
    openWith(file, O_RDONLY, false);
}

void createForWriting(ByteFile& file) {
    openWith(file, O_WRONLY | O_CREAT | O_TRUNC, true);
}

std::uint8_t readByte(ByteFile& file) {
    if (file.bufferStart == file.bufferEnd && !refill(file)) {
        return 0;
    }
    return file.buffer[file.bufferStart++];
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

void writeByte(ByteFile& file, std::uint8_t byte) {
    file.buffer[file.bufferEnd++] = byte;
    if (file.bufferEnd == file.buffer.size()) {
        flush(file);
    }
}

void writeBlock(ByteFile& file, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // Large writes go straight from the caller's memory once nothing is waiting before them.
    if (bytes.size() >= file.buffer.size()) {
        flush(file);
        writeAll(file.fd, bytes);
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
        setPendingIo(errno);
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
    if (::close(file.fd) != 0 && errno != EINTR) {
        setPendingIo(file.writing ? writeFailureCode(errno) : errno);
    }
    file.fd = -1;
    forget(file);
}

void closeAllFiles() {
    for (ByteFile* file : openFiles) {
        if (file != nullptr) {
            closeFile(*file);
        }
    }
}

bool namesSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace quillmar
