#pragma once

#include <memory>
#include <string>

#include "cli/output_target.h"
#include "files/output_file.h"

namespace quillmar::cli {

// A named output through the file services: an existing file is replaced only by a complete
// result, a new name is removed again unless the result is committed, a device is written as
// the bytes come.
class NamedOutput final : public OutputTarget {
  public:
    NamedOutput(const std::string& name, std::string shown);
    void write(std::span<const std::uint8_t> bytes) override;
    void commit() override;
    bool heldBack() const override { return file_.kind() != OutputFile::Kind::Direct; }

  private:
    [[noreturn]] void fail(const char* what);

    OutputFile file_;
    std::string shown_;
};

}  // namespace quillmar::cli
