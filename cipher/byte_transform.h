#pragma once

#include <cstdint>
#include <span>

#include "cipher/format_constants.h"
#include "cipher/key_block.h"
#include "cipher/random_source.h"

namespace quillmar {

// The payload transform: two draws per byte (an index into the key, then a byte), the key byte
// at chainByte div 2, and chainByte always the previous plaintext byte (the salt at first).
// The block forms give exactly the bytes of the one-byte forms and carry their state across calls.
struct ByteTransform {
    const KeyBlock& key;
    RandomSource& random;
    std::uint8_t chainByte = 0;

    ByteTransform(const KeyBlock& k, RandomSource& r) : key(k), random(r) {}

    void start(std::uint8_t passwordLength, std::uint8_t salt) {
        // Formed in 16 bits: at most 255 * 255 + 1, so it never wraps, but it may be widened
        // with its sign.
        const auto v = static_cast<std::uint16_t>(passwordLength * salt + 1);
        random.seedFromSigned16(v);
        chainByte = salt;
    }

    std::uint8_t encryptByte(std::uint8_t p) {
        const auto r1 = random.draw(KeyIndexRange);
        const auto r2 = random.draw(ByteRange);
        const auto x = static_cast<std::uint8_t>(key[r1] + r2 + key[chainByte >> 1] + p);
        chainByte = p;
        return x;
    }

    std::uint8_t decryptByte(std::uint8_t x) {
        const auto r1 = random.draw(KeyIndexRange);
        const auto r2 = random.draw(ByteRange);
        const auto p = static_cast<std::uint8_t>(x + 1024 - r2 - key[r1] - key[chainByte >> 1]);
        chainByte = p;
        return p;
    }

    // in and out have the same size; they may be the same buffer.
    void encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    void decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
};

// The salt of a new container: the first byte drawn after seeding from the clock, read by the
// caller at the moment the salt is made.
inline std::uint8_t makeSalt(RandomSource& random, const TimeOfDay& now) {
    random.seedFromClock(now);
    return static_cast<std::uint8_t>(random.draw(ByteRange));
}

// Sixteen-bit wrapping sum of plaintext bytes 2 to N, stored high byte first.
struct ContainerChecksum {
    std::uint16_t sum = 0;

    void add(std::uint8_t byte) { sum = static_cast<std::uint16_t>(sum + byte); }
    std::uint8_t high() const { return static_cast<std::uint8_t>(sum >> 8); }
    std::uint8_t low() const { return static_cast<std::uint8_t>(sum & 0xFFu); }
};

// The payload length of a container of the given size; negative for files under six bytes.
inline std::int64_t payloadLength(std::int64_t fileSize) {
    return fileSize - ContainerOverhead;
}

}  // namespace quillmar
