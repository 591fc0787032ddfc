/*
 * Makes evolved keys and whole sealed containers for the tests, joining the writer's header,
 * payload and trailer in that order.
 */
#pragma once
// A whole container in memory, made by the container writer.

#include <cstdint>
#include <span>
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
    // The length is cut to a byte, so 256 would count as 0.
    ContainerWriter writer(key, static_cast<std::uint8_t>(passwordLength), salt);
    const ContainerHeader header = writer.header();
    std::vector<std::uint8_t> out(header.begin(), header.end());
    std::vector<std::uint8_t> payload(plain.size());
    writer.encrypt(plain, payload);
    out.insert(out.end(), payload.begin(), payload.end());
    // Asked for only after encrypt, because the trailer holds the checksum of the plaintext that
    // went through the writer.
    const ContainerTrailer trailer = writer.trailer();
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace quillmar::testing
