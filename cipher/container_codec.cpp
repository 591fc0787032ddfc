#include "cipher/container_codec.h"

#include <string.h>

#include <algorithm>

#include "cipher/random_jump.h"
#include "cipher/stack_scrub.h"

namespace quillmar {

namespace {

// The checksum leaves out the first plaintext byte of the whole payload.
void addToChecksum(ContainerChecksum& checksum, bool& firstSeen, std::uint8_t firstByte,
                   std::uint32_t spanSum) {
    if (!firstSeen) {
        firstSeen = true;
        spanSum -= firstByte;
    }
    checksum.sum = static_cast<std::uint16_t>(checksum.sum + spanSum);
}

ContainerTrailer trailerOf(const ContainerChecksum& checksum) {
    return {checksum.high(), checksum.low()};
}

}  // namespace

std::optional<std::uint8_t> saltOfHeader(
    std::span<const std::uint8_t, ContainerHeader{}.size()> header) {
    if (!std::equal(ContainerMagic.begin(), ContainerMagic.end(), header.begin())) {
        return std::nullopt;
    }
    return header[ContainerMagic.size()];
}

ContainerWriter::ContainerWriter(const KeyBlock& key, std::uint8_t passwordLength,
                                 std::uint8_t salt, EngineSettings settings)
    : key_(key), transform_(key_, random_), settings_(settings), salt_(salt) {
    transform_.start(passwordLength, salt);
}

ContainerWriter::~ContainerWriter() {
    explicit_bzero(&key_, sizeof key_);
    explicit_bzero(&random_, sizeof random_);
}

ContainerHeader ContainerWriter::header() const {
    ContainerHeader h{};
    std::copy(ContainerMagic.begin(), ContainerMagic.end(), h.begin());
    h[ContainerMagic.size()] = salt_;
    return h;
}

void ContainerWriter::encrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.empty()) {
        return;
    }
    // Taken first: out may overwrite in.
    const std::uint8_t first = in.front();
    const std::uint8_t last = in.back();
    const std::uint32_t sum =
        encryptPayload(key_, settings_, random_.state, transform_.chainByte, in, out, &scratch_);
    addToChecksum(checksum_, firstSeen_, first, sum);
    random_.state = jumpState(random_.state, in.size() * DrawsPerByte);
    transform_.chainByte = last;
    scrubStack();
}

ContainerTrailer ContainerWriter::trailer() const {
    return trailerOf(checksum_);
}

PieceCipher ContainerWriter::pieces() const {
    return {key_, settings_.kernel, random_.state, transform_.chainByte};
}

void ContainerWriter::advancePast(std::uint64_t count, std::uint32_t plainSum,
                                  std::uint8_t firstPlain, std::uint8_t lastPlain) {
    if (count == 0) {
        return;
    }
    addToChecksum(checksum_, firstSeen_, firstPlain, plainSum);
    random_.state = jumpState(random_.state, count * DrawsPerByte);
    transform_.chainByte = lastPlain;
}

ContainerReader::ContainerReader(const KeyBlock& key, std::uint8_t passwordLength,
                                 std::uint8_t salt, EngineSettings settings)
    : key_(key), transform_(key_, random_), settings_(settings) {
    transform_.start(passwordLength, salt);
}

ContainerReader::~ContainerReader() {
    explicit_bzero(&key_, sizeof key_);
    explicit_bzero(&random_, sizeof random_);
}

void ContainerReader::decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.empty()) {
        return;
    }
    const std::uint32_t sum =
        decryptPayload(key_, settings_, random_.state, transform_.chainByte, in, out, &scratch_);
    addToChecksum(checksum_, firstSeen_, out.front(), sum);
    random_.state = jumpState(random_.state, in.size() * DrawsPerByte);
    transform_.chainByte = out[in.size() - 1];
    scrubStack();
}

ContainerTrailer ContainerReader::expectedTrailer() const {
    return trailerOf(checksum_);
}

PieceCipher ContainerReader::pieces() const {
    return {key_, settings_.kernel, random_.state, transform_.chainByte};
}

void ContainerReader::advancePast(std::uint64_t count, std::uint32_t plainSum,
                                  std::uint8_t firstPlain, std::uint8_t lastPlain) {
    if (count == 0) {
        return;
    }
    addToChecksum(checksum_, firstSeen_, firstPlain, plainSum);
    random_.state = jumpState(random_.state, count * DrawsPerByte);
    transform_.chainByte = lastPlain;
}

}  // namespace quillmar
