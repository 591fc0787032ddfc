#pragma once
// Memory for bytes that must not outlive their use: plaintext blocks, keys, passwords. It is
// kept out of core dumps, locked in memory when small, and overwritten before it is given back.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmar {

// Locking is best effort either way: a system that refuses it still gives the memory.
enum class MemoryLock {
    SmallOnly,  // only buffers of a page or less: the limit on locked memory is often a few pages
    Always,
};

class SecretBuffer {
  public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t size, MemoryLock lock = MemoryLock::SmallOnly);
    ~SecretBuffer();
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    std::uint8_t* data() { return bytes_; }
    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> span() { return {bytes_, size_}; }

    // Overwrites every byte with 0; the memory stays usable.
    void wipe();

  private:
    void release();

    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
    bool locked_ = false;
};

// Overwrites the bytes in a way the compiler may not leave out.
void wipeBytes(void* bytes, std::size_t count);

// From now on the process leaves no core dump and other processes of the user cannot read its
// memory.
void keepProcessMemoryPrivate();

}  // namespace quillmar
