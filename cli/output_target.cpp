#include "cli/output_target.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/descriptor.h"
#include "cli/failures.h"
#include "cli/replacing_output.h"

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
        if (S_ISDIR(existing.st_mode)) {
            throw FileFailure{ExitStatus::IoFailure, shown, "is a directory"};
        }
        if (!S_ISREG(existing.st_mode)) {
            Descriptor device(::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
            if (!device) {
                throw FileFailure{ExitStatus::IoFailure, shown, systemReason("cannot open", errno)};
            }
            const int fd = device.get();
            return std::make_unique<DirectOutput>(std::move(device), fd, shown, interruption);
        }
        if (!force) {
            throw FileFailure{ExitStatus::Refused, shown, "exists; --force replaces it"};
        }
    }
    return openReplacingOutput(name, shown, interruption);
}

}  // namespace quillmar::cli
