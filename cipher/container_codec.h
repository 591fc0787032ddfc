#pragma once
// The container as a stream: a header (magic and salt), the payload in blocks of any size, and
// a trailer (the checksum of plaintext bytes 2 to N). The writer and the reader own their
// transform state; neither knows where the bytes come from or go.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cipher/byte_transform.h"
#include "cipher/format_constants.h"
#include "cipher/key_block.h"
#include "cipher/payload_engine.h"
#include "cipher/random_source.h"
#include "secrets/locked.h"

namespace quillmar {

using ContainerHeader = std::array<std::uint8_t, ContainerMagic.size() + 1>;
using ContainerTrailer = std::array<std::uint8_t, 2>;

// The salt of a container's header, or nothing when its magic is not "QM1".
std::optional<std::uint8_t> saltOfHeader(
    std::span<const std::uint8_t, ContainerHeader{}.size()> header);

// The key and the transform's state as the payload goes through, in secret memory of their own.
struct ContainerState {
    KeyBlock key;
    RandomSource random{};
    ByteTransform transform{key, random};
    ContainerChecksum checksum{};
};

// Payload bytes in, container bytes out: header(), then encrypt() over the plaintext in order,
// split anywhere, then trailer().
class ContainerWriter {
  public:
    // key is the evolved key; the password's length and the salt reseed the transform. The
    // settings choose the kernel and the threads; the bytes are the same with any of them.
    ContainerWriter(const KeyBlock& key, std::uint8_t passwordLength, std::uint8_t salt,
                    EngineSettings settings = {});
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    ContainerHeader header() const;
    // in and out have the same size; they may be the same buffer.
    void encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    ContainerTrailer trailer() const;

    // The transform from where it stands, for pieces done elsewhere; advancePast() then moves
    // it past the `count` bytes they held, with their plaintext's sum, first and last byte.
    PieceCipher pieces() const;
    void advancePast(std::uint64_t count, std::uint32_t plainSum, std::uint8_t firstPlain,
                     std::uint8_t lastPlain);

  private:
    Locked<ContainerState> state_;
    EngineSettings settings_;
    PayloadScratch scratch_;
    std::uint8_t salt_;
    bool firstSeen_ = false;
};

// Container payload in, plaintext out: decrypt() over the payload in order, split anywhere, then
// matches() with the container's last two bytes.
class ContainerReader {
  public:
    ContainerReader(const KeyBlock& key, std::uint8_t passwordLength, std::uint8_t salt,
                    EngineSettings settings = {});
    ContainerReader(const ContainerReader&) = delete;
    ContainerReader& operator=(const ContainerReader&) = delete;

    void decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    // The checksum the payload so far gives, as it is stored.
    ContainerTrailer expectedTrailer() const;
    // Whether the checksum as stored, its first byte or both, is the one the payload gives.
    bool matches(std::span<const std::uint8_t> stored) const {
        const ContainerTrailer expected = expectedTrailer();
        return stored.size() <= expected.size() &&
               std::equal(stored.begin(), stored.end(), expected.begin());
    }
    bool matches(const ContainerTrailer& trailer) const { return matches(std::span(trailer)); }

    // As ContainerWriter's.
    PieceCipher pieces() const;
    void advancePast(std::uint64_t count, std::uint32_t plainSum, std::uint8_t firstPlain,
                     std::uint8_t lastPlain);

  private:
    Locked<ContainerState> state_;
    EngineSettings settings_;
    PayloadScratch scratch_;
    bool firstSeen_ = false;
};

}  // namespace quillmar
