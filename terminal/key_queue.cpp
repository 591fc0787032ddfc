/*
 * Keeps keys in a ring where first_ marks the oldest and the free slot follows count_ places on,
 * wrapping round: first_ 2047 with two keys held writes slot 1.
 */
#include "terminal/key_queue.h"

#include <string.h>

namespace quillmar {

void KeyQueue::put(const TypedKey& key) {
    if (count_ == Capacity) {
        return;
    }
    keys_[(first_ + count_) % Capacity] = key;
    ++count_;
}

TypedKey KeyQueue::take() {
    TypedKey& slot = keys_[first_];
    const TypedKey key = slot;
    explicit_bzero(&slot, sizeof slot);
    first_ = (first_ + 1) % Capacity;
    --count_;
    return key;
}

void KeyQueue::clear() {
    explicit_bzero(keys_.data(), sizeof keys_);
    first_ = 0;
    count_ = 0;
}

}  // namespace quillmar
