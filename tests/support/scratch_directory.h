#pragma once
// A fresh directory for one test, removed with everything in it when the test ends, and the
// whole-file reads and writes tests need.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::test {

using Bytes = std::vector<std::uint8_t>;

class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& file, const Bytes& bytes);
void writeFile(const std::filesystem::path& file, std::string_view text);
Bytes readFile(const std::filesystem::path& file);
Bytes toBytes(std::string_view text);
// Reproducible pseudo-random content.
Bytes randomBytes(std::size_t count, std::uint64_t seed);

}  // namespace quillmar::test
