#pragma once
// An owned file descriptor, and whole-buffer reads and writes that stop for a termination signal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillmar::cli {

class Interruption;

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Reads until the span is full or the input ends; returns how many bytes came. Throws
// FileFailure (naming file) on a read error, Interrupted when a signal arrives while it waits.
std::size_t readFull(int fd, std::span<std::uint8_t> bytes, const std::string& file,
                     const Interruption& interruption);
// Reads until at least `minimum` bytes have come (or the span is full), or the input ends;
// returns how many came, and sets ended when the input ended.
std::size_t readAtLeast(int fd, std::span<std::uint8_t> bytes, std::size_t minimum, bool& ended,
                        const std::string& file, const Interruption& interruption);
// Writes all of it, or throws as readFull does.
void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& file,
              const Interruption& interruption);

// A pipe's buffer made as large as an unprivileged process may ask for (1 MiB by default), so
// that each call moves more than the default 64 KiB; anything else is left as it is.
void enlargePipe(int fd);

}  // namespace quillmar::cli
