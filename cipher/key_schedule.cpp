#include "cipher/key_schedule.h"

namespace quillmar {

KeyBlock makeKey(std::span<const std::uint8_t> password) {
    KeyBlock key;
    makeKey(key, password);
    return key;
}

void makeKey(KeyBlock& key, std::span<const std::uint8_t> password) {
    NoGenerationObserver none;
    makeKey(
        key, password, [](int) {}, [] {}, none);
}

}  // namespace quillmar
