#pragma once
// A whole container built in memory with the engine, the way the file operations build it.

#include <cstdint>
#include <span>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/key_automaton.h"

namespace quillmar::testing {

inline KeyBlock evolvedKeyFor(std::span<const std::uint8_t> password) {
    KeyBlock key;
    RandomSource random;
    KeyAutomaton automaton;
    initialiseKey(key, password, random);
    automaton.evolveKey(key);
    return key;
}

inline std::vector<std::uint8_t> sealContainer(const KeyBlock& key, std::size_t passwordLength,
                                               std::uint8_t salt,
                                               std::span<const std::uint8_t> plain) {
    RandomSource random;
    ByteTransform transform(key, random);
    transform.start(static_cast<std::uint8_t>(passwordLength), salt);
    std::vector<std::uint8_t> out(ContainerMagic.begin(), ContainerMagic.end());
    out.push_back(salt);
    ContainerChecksum checksum;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(transform.encryptByte(plain[i]));
        if (i > 0) {
            checksum.add(plain[i]);
        }
    }
    out.push_back(checksum.high());
    out.push_back(checksum.low());
    return out;
}

}  // namespace quillmar::testing
