#pragma once
// A pipe for one test, both ends closed with it; either end can be closed earlier.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace quillmar::test {

struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeWrite();
        closeRead();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void closeWrite() { closeEnd(write); }
    void closeRead() { closeEnd(read); }
    // Every byte into the write end, waiting while the pipe is full; false when it takes no more.
    bool put(const std::uint8_t* bytes, std::size_t n) const {
        while (n > 0) {
            const ssize_t done = ::write(write, bytes, n);
            if (done <= 0) {
                return false;
            }
            bytes += done;
            n -= static_cast<std::size_t>(done);
        }
        return true;
    }

  private:
    static void closeEnd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

}  // namespace quillmar::test
