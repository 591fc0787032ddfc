#pragma once
// Bytes for tests: from text, and reproducible pseudo-random content.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillmar::test {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(std::string_view text);
// The same count and seed give the same bytes, on every run.
Bytes randomBytes(std::size_t count, std::uint64_t seed);

}  // namespace quillmar::test
