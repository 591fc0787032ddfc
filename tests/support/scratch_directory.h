#pragma once
// A fresh directory for one test, removed with everything in it when the test ends, and the
// whole-file reads and writes tests need.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/random_bytes.h"

namespace quillmar::test {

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

}  // namespace quillmar::test
