#include "cli/output_target.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/descriptor.h"
#include "cli/failures.h"
#include "cli/named_output.h"

namespace quillmar::cli {

namespace {

// Standard output or a device: the bytes go out as they come and cannot be taken back.
class DirectOutput final : public OutputTarget {
  public:
    DirectOutput(Descriptor owned, int fd, std::string name, const Interruption& interruption)
        : owned_(std::move(owned)), fd_(fd), name_(std::move(name)), interruption_(interruption) {}

    void write(std::span<const std::uint8_t> bytes) override {
        writeAll(fd_, bytes, name_, interruption_);
    }
    void commit() override {}
    bool heldBack() const override { return false; }

  private:
    Descriptor owned_;
    int fd_;
    std::string name_;
    const Interruption& interruption_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string displayName(const std::string& name, bool isOutput) {
    if (name == StandardStream) {
        return isOutput ? "standard output" : "standard input";
    }
    return name;
}

std::unique_ptr<OutputTarget> openOutput(const std::string& name, const struct stat& input,
                                         bool force, const Interruption& interruption) {
    const std::string shown = displayName(name, true);
    if (name == StandardStream) {
        struct stat out {};
        if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && sameFile(out, input)) {
            throw FileFailure{ExitStatus::Refused, shown, "is the input file"};
        }
        return std::make_unique<DirectOutput>(Descriptor{}, STDOUT_FILENO, shown, interruption);
    }
    struct stat existing {};
    if (::stat(name.c_str(), &existing) == 0) {
        if (sameFile(existing, input)) {
            throw FileFailure{ExitStatus::Refused, shown, "is the input file"};
        }
        // A device or a FIFO takes the bytes without anything being replaced.
        if (S_ISREG(existing.st_mode) && !force) {
            throw FileFailure{ExitStatus::Refused, shown, "exists; --force replaces it"};
        }
    }
    return std::make_unique<NamedOutput>(name, shown);
}

}  // namespace quillmar::cli
