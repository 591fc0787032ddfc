#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>

#include "cipher/format_constants.h"
#include "cipher/random_source.h"

namespace quillmar {

// The working key of one operation.
struct KeyBlock {
    std::array<std::uint8_t, KeyLength> bytes{};

    void clear() { bytes.fill(0); }
    std::uint8_t& operator[](std::size_t i) { return bytes[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes[i]; }
};

// Each position inside the password restarts the generator from that character; positions past
// its end continue from the last restart. onKeyByte(i) runs once byte i is stored.
template <std::invocable<int> OnKeyByte>
void initialiseKey(KeyBlock& key, std::span<const std::uint8_t> password, RandomSource& random,
                   OnKeyByte&& onKeyByte) {
    for (int i = 0; i < KeyLength; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (index < password.size()) {
            random.seedFromByte(password[index]);
        }
        key[index] = static_cast<std::uint8_t>(random.draw(ByteRange));
        onKeyByte(i);
    }
}

inline void initialiseKey(KeyBlock& key, std::span<const std::uint8_t> password,
                          RandomSource& random) {
    initialiseKey(key, password, random, [](int) {});
}

}  // namespace quillmar
