#pragma once
// Password bytes that are overwritten when they are dropped. The storage is reserved once, up
// front, so that growing never leaves a copy behind in freed memory.

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmar::cli {

class Secret {
  public:
    explicit Secret(std::size_t capacity) { bytes_.reserve(capacity); }
    ~Secret() { wipe(); }
    Secret(Secret&& other) noexcept = default;
    Secret& operator=(Secret&& other) noexcept {
        wipe();
        bytes_ = std::move(other.bytes_);
        return *this;
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // False, and nothing stored, once the reserved room is full.
    bool push(std::uint8_t byte) {
        if (bytes_.size() == bytes_.capacity()) {
            return false;
        }
        bytes_.push_back(byte);
        return true;
    }
    void popBack() {
        bytes_.back() = 0;
        bytes_.pop_back();
    }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const Secret& other) const { return bytes_ == other.bytes_; }

  private:
    void wipe() {
        if (bytes_.capacity() > 0) {
            explicit_bzero(bytes_.data(), bytes_.capacity());
        }
        bytes_.clear();
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace quillmar::cli
