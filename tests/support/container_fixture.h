#pragma once
// A whole container in memory, made by the container writer.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cipher/container_codec.h"
#include "cipher/key_schedule.h"

namespace quillmar::testing {

inline KeyBlock evolvedKeyFor(std::span<const std::uint8_t> password) {
    return makeKey(password);
}

inline std::vector<std::uint8_t> sealContainer(const KeyBlock& key, std::size_t passwordLength,
                                               std::uint8_t salt,
                                               std::span<const std::uint8_t> plain) {
    ContainerWriter writer(key, static_cast<std::uint8_t>(passwordLength), salt);
    const ContainerHeader header = writer.header();
    std::vector<std::uint8_t> out(header.begin(), header.end());
    std::vector<std::uint8_t> payload(plain.size());
    writer.encrypt(plain, payload);
    out.insert(out.end(), payload.begin(), payload.end());
    const ContainerTrailer trailer = writer.trailer();
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// The container the format gives for this password (its bytes as stored), salt and plaintext.
inline std::vector<std::uint8_t> sealContainer(std::string_view password, std::uint8_t salt,
                                               std::span<const std::uint8_t> plain) {
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    return sealContainer(makeKey(bytes), password.size(), salt, plain);
}

}  // namespace quillmar::testing
