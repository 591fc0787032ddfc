#pragma once
// Every number here is part of the container format: a file written with other values does not
// decrypt, and a file written with these must decrypt in every build.

#include <array>
#include <cstdint>

namespace quillmar {

// The random source: a 32-bit linear congruential generator, state * multiplier + increment.
inline constexpr std::uint32_t RandomMultiplier = 134775813u;  // 0x08088405
inline constexpr std::uint32_t RandomIncrement = 1u;

inline constexpr int KeyLength = 128;              // bytes of the working key
inline constexpr int GenerationCount = 128;        // automaton generations per key
inline constexpr int GridInterior = 32;            // cells per side that carry key bits
inline constexpr int GridSize = GridInterior + 2;  // with the border ring

inline constexpr std::uint16_t ByteRange = 256;      // a draw for a byte value
inline constexpr std::uint16_t KeyIndexRange = 128;  // a draw for an index into the key

inline constexpr std::array<std::uint8_t, 3> ContainerMagic = {0x51, 0x4D, 0x31};  // "QM1"
// Magic, salt and the two checksum bytes around the payload.
inline constexpr int ContainerOverhead = 6;

inline constexpr int MaxPasswordLength = 255;

}  // namespace quillmar
