#include "cipher/byte_transform.h"

namespace quillmar {

namespace {

// The draws of one byte, on a state held in a register: the same arithmetic as RandomSource.
struct Draws {
    std::uint32_t state;

    std::uint32_t next(std::uint32_t range) {
        state = state * RandomMultiplier + RandomIncrement;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(state) * range) >> 32);
    }
};

// One loop for both directions: the draws, the key bytes and the chaining are the same; only
// the sum's sign and which side is the plaintext differ.
template <bool Encrypting>
void transformBlock(const KeyBlock& key, RandomSource& random, std::uint8_t& chainByte,
                    std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    Draws draws{random.state};
    const std::uint8_t* k = key.bytes.data();
    std::uint8_t chain = chainByte;
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r1 = draws.next(KeyIndexRange);
        const std::uint32_t r2 = draws.next(ByteRange);
        if constexpr (Encrypting) {
            const std::uint8_t p = in[i];
            out[i] = static_cast<std::uint8_t>(k[r1] + r2 + k[chain >> 1] + p);
            chain = p;
        } else {
            const auto p = static_cast<std::uint8_t>(in[i] + 1024u - r2 - k[r1] - k[chain >> 1]);
            out[i] = p;
            chain = p;
        }
    }
    random.state = draws.state;
    chainByte = chain;
}

}  // namespace

void ByteTransform::encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    transformBlock<true>(key, random, chainByte, in, out);
}

void ByteTransform::decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    transformBlock<false>(key, random, chainByte, in, out);
}

}  // namespace quillmar
