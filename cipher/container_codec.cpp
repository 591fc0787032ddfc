#include "cipher/container_codec.h"

#include <string.h>

#include <algorithm>

namespace quillmar {

namespace {

// The checksum leaves out the first plaintext byte of the whole payload.
void sumPlaintext(ContainerChecksum& checksum, bool& firstSeen,
                  std::span<const std::uint8_t> plain) {
    if (plain.empty()) {
        return;
    }
    if (!firstSeen) {
        firstSeen = true;
        plain = plain.subspan(1);
    }
    checksum.add(plain);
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
                                 std::uint8_t salt)
    : key_(key), transform_(key_, random_), salt_(salt) {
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
    sumPlaintext(checksum_, firstSeen_, in);
    transform_.encrypt(in, out);
}

ContainerTrailer ContainerWriter::trailer() const {
    return trailerOf(checksum_);
}

ContainerReader::ContainerReader(const KeyBlock& key, std::uint8_t passwordLength,
                                 std::uint8_t salt)
    : key_(key), transform_(key_, random_) {
    transform_.start(passwordLength, salt);
}

ContainerReader::~ContainerReader() {
    explicit_bzero(&key_, sizeof key_);
    explicit_bzero(&random_, sizeof random_);
}

void ContainerReader::decrypt(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    transform_.decrypt(in, out);
    sumPlaintext(checksum_, firstSeen_, out.first(in.size()));
}

ContainerTrailer ContainerReader::expectedTrailer() const {
    return trailerOf(checksum_);
}

}  // namespace quillmar
