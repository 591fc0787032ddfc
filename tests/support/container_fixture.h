#pragma once
// A whole container in memory, made by the programs' own encryption.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cipher/container_codec.h"
#include "cipher/key_schedule.h"
#include "container/container_operation.h"
#include "files/byte_file.h"

namespace quillmar::test {

inline KeyBlock evolvedKeyFor(std::span<const std::uint8_t> password) {
    return makeKey(password);
}

// Through both programs' own encryption, from memory to memory.
inline std::vector<std::uint8_t> sealContainer(const KeyBlock& key, std::size_t passwordLength,
                                               std::uint8_t salt,
                                               std::span<const std::uint8_t> plain) {
    ByteFile sealed =
        ByteFile::adoptForWriting(Descriptor(::memfd_create("sealed", MFD_CLOEXEC)), "sealed");
    std::size_t taken = 0;
    const ChunkReader read = [&](std::span<std::uint8_t> bytes) {
        process::Transfer t;
        t.done = std::min(bytes.size(), plain.size() - taken);
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(taken), t.done, bytes.begin());
        taken += t.done;
        t.ended = taken == plain.size();
        return t;
    };
    ContainerInput input(ByteSource::stream(read));
    const ContainerResult result =
        encrypt(input, ByteSink(sealed), {key, static_cast<std::uint8_t>(passwordLength), {}}, {},
                [salt] { return salt; });
    std::vector<std::uint8_t> out;
    if (result.step != ContainerStep::Done || sealed.descriptor() < 0) {
        return out;  // an empty plaintext makes no container
    }
    out.resize(static_cast<std::size_t>(::lseek(sealed.descriptor(), 0, SEEK_END)));
    if (::pread(sealed.descriptor(), out.data(), out.size(), 0) !=
        static_cast<ssize_t>(out.size())) {
        out.clear();
    }
    return out;
}

// The container the format gives for this password (its bytes as stored), salt and plaintext.
inline std::vector<std::uint8_t> sealContainer(std::string_view password, std::uint8_t salt,
                                               std::span<const std::uint8_t> plain) {
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    return sealContainer(makeKey(bytes), password.size(), salt, plain);
}

}  // namespace quillmar::test
