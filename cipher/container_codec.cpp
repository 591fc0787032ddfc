/*
 * Turns payload bytes into container bytes and back while keeping one running state: the
 * generator, the chaining byte and the checksum. Each call hands the engine the state as it
 * stands, then moves the state past the bytes done, so the next call goes on as if the payload had
 * never been split. Pieces done elsewhere start from pieces() and are accounted for by
 * advancePast(), which has to follow payload order because each call replaces the chaining byte.
 */
#include "cipher/container_codec.h"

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
        // The span's sum includes this byte, so for a payload of 10, 20, 30 the sum 60 becomes 50.
        // Later spans are added whole.
        spanSum -= firstByte;
    }
    checksum.sum = static_cast<std::uint16_t>(checksum.sum + spanSum);
}

ContainerTrailer trailerOf(const ContainerChecksum& checksum) {
    return {checksum.high(), checksum.low()};
}

PieceCipher piecesFrom(const ContainerState& k, Kernel kernel) {
    return {k.key, kernel, k.random.state, k.transform.chainByte};
}

// Past bytes transformed elsewhere, in either direction: the chaining byte is the plaintext's.
void moveStatePast(ContainerState& k, bool& firstSeen, std::uint64_t count, std::uint32_t plainSum,
                   std::uint8_t firstPlain, std::uint8_t lastPlain) {
    // An empty span has no first or last byte; going on would mark the first byte as seen and take
    // a wrong one out of the sum.
    if (count == 0) {
        return;
    }
    addToChecksum(k.checksum, firstSeen, firstPlain, plainSum);
    // The jump lands where drawing for each of the bytes in turn would have ended.
    k.random.state = jumpState(k.random.state, count * DrawsPerByte);
    k.transform.chainByte = lastPlain;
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
    : state_(key), settings_(settings), salt_(salt) {
    // Seeds from length times salt plus one, so length 8 and salt 10 give 81, and makes the salt
    // the first chaining byte.
    state_->transform.start(passwordLength, salt);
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
    ContainerState& k = *state_;
    // Taken first: out may overwrite in.
    const std::uint8_t first = in.front();
    const std::uint8_t last = in.back();
    const std::uint32_t sum =
        encryptPayload(k.key, settings_, k.random.state, k.transform.chainByte, in, out, &scratch_);
    addToChecksum(k.checksum, firstSeen_, first, sum);
    // A block of 100 bytes uses up 100 * DrawsPerByte draws; without this jump the next block
    // would reuse them.
    k.random.state = jumpState(k.random.state, in.size() * DrawsPerByte);
    k.transform.chainByte = last;
    scrubStack();
}

ContainerTrailer ContainerWriter::trailer() const {
    return trailerOf(state_->checksum);
}

PieceCipher ContainerWriter::pieces() const {
    return piecesFrom(*state_, settings_.kernel);
}

void ContainerWriter::advancePast(std::uint64_t count, std::uint32_t plainSum,
                                  std::uint8_t firstPlain, std::uint8_t lastPlain) {
    moveStatePast(*state_, firstSeen_, count, plainSum, firstPlain, lastPlain);
}

ContainerReader::ContainerReader(const KeyBlock& key, std::uint8_t passwordLength,
                                 std::uint8_t salt, EngineSettings settings)
    : state_(key), settings_(settings) {
    state_->transform.start(passwordLength, salt);
}

void ContainerReader::decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (in.empty()) {
        return;
    }
    ContainerState& k = *state_;
    const std::uint32_t sum =
        decryptPayload(k.key, settings_, k.random.state, k.transform.chainByte, in, out, &scratch_);
    // The plaintext exists only after the engine has run, so its first and last bytes are read
    // from out, where the writer takes them from in beforehand.
    addToChecksum(k.checksum, firstSeen_, out.front(), sum);
    k.random.state = jumpState(k.random.state, in.size() * DrawsPerByte);
    k.transform.chainByte = out[in.size() - 1];
    scrubStack();
}

// Covers only the payload decrypted or advanced past so far, so it can be compared with the stored
// trailer only after the last byte.
ContainerTrailer ContainerReader::expectedTrailer() const {
    return trailerOf(state_->checksum);
}

PieceCipher ContainerReader::pieces() const {
    return piecesFrom(*state_, settings_.kernel);
}

void ContainerReader::advancePast(std::uint64_t count, std::uint32_t plainSum,
                                  std::uint8_t firstPlain, std::uint8_t lastPlain) {
    moveStatePast(*state_, firstSeen_, count, plainSum, firstPlain, lastPlain);
}

}  // namespace quillmar
