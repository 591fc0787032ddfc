#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// The keys typed and not yet read, in a fixed ring: bounded memory, and every key overwritten
// as soon as it is taken out.

#include <array>
#include <cstddef>

#include "terminal/typed_key.h"

namespace quillmar {

class KeyQueue final : public KeySink {
  public:
    static constexpr std::size_t Capacity = 2048;

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    std::size_t room() const { return Capacity - count_; }

    // A key that finds the queue full is dropped; the console reads no more input than fits.
    void put(const TypedKey& key) override;
    // The oldest key; its place is overwritten. The queue must not be empty.
    TypedKey take();
    // Every key dropped and overwritten.
    void clear();

    // Every slot, for a test that looks for what taken keys left behind.
    const std::array<TypedKey, Capacity>& slotsForTest() const { return keys_; }

  private:
    std::array<TypedKey, Capacity> keys_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace quillmar
