#pragma once
// Memory for bytes that must not outlive their use: plaintext blocks, keys, passwords. A buffer
// has pages of its own, kept out of core dumps, locked out of swap where the system lets it, and
// overwritten before they are given back. Growing moves the bytes to new pages and wipes the old
// ones, so no copy is left behind in freed memory. Pages given back are wiped first; a few of
// them may then be kept, still out of dumps, for the next buffer of the same size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmar {

class SecretBuffer {
  public:
    SecretBuffer() = default;
    // `size` zero bytes.
    explicit SecretBuffer(std::size_t size);
    ~SecretBuffer();
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    std::uint8_t* data() { return bytes_; }
    const std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::span<std::uint8_t> span() { return {bytes_, size_}; }
    std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), size_}; }

    // Room for `capacity` bytes without another move.
    void reserve(std::size_t capacity);
    // Bytes added are 0; bytes cut off are wiped.
    void resize(std::size_t size);
    void append(std::span<const std::uint8_t> more);
    void append(std::string_view more);
    void push(std::uint8_t byte) { append(std::span(&byte, 1)); }
    // Replaces the contents.
    void assign(std::string_view bytes);

    // Overwrites every byte with 0; size and memory stay.
    void wipe();
    // Overwrites and empties; the memory stays for the next contents.
    void clear();

    friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) {
        return a.view() == b.view();
    }

    // Whether the pages are locked in memory: a system that refuses still gives the memory.
    bool locked() const { return locked_; }

  private:
    void release();

    std::uint8_t* pages_ = nullptr;  // the mapping, which starts a little before the bytes
    std::size_t mapped_ = 0;
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool locked_ = false;
};

// Overwrites the bytes in a way the compiler may not leave out.
void wipeBytes(void* bytes, std::size_t count);

}  // namespace quillmar
