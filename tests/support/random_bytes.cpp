#include "tests/support/random_bytes.h"

#include <random>

namespace quillmar::test {

Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes randomBytes(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(engine() >> 56);
    }
    return bytes;
}

}  // namespace quillmar::test
