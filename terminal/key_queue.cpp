#include "terminal/key_queue.h"

#include "secrets/secret_buffer.h"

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
    wipeBytes(&slot, sizeof slot);
    first_ = (first_ + 1) % Capacity;
    --count_;
    return key;
}

void KeyQueue::clear() {
    wipeBytes(keys_.data(), sizeof keys_);
    first_ = 0;
    count_ = 0;
}

}  // namespace quillmar
