/*
 * Makes a key with a byte callback and observer that do nothing.
 */
#include "cipher/key_schedule.h"

namespace quillmar {

KeyBlock makeKey(std::span<const std::uint8_t> password) {
    NoGenerationObserver none;
    return makeKey(
        password, [](int) {}, none);
}

}  // namespace quillmar
