#include "cli/output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/descriptor.h"
#include "cli/failures.h"
#include "files/output_file.h"

namespace quillmar::cli {

namespace {

// Within the umask, as any new file.
constexpr mode_t NewFileMode = 0666;

class NamedOutput final : public OutputTarget {
  public:
    NamedOutput(const std::string& name, std::string shown) : OutputTarget(std::move(shown)) {
        if (!file_.open(name, NewFileMode, UnfinishedNewOutput::Remove)) {
            fail("cannot create", takeFailure(file_));
        }
    }
    void discard() override { file_.discard(); }
    bool heldBack() const override { return file_.kind() != OutputFile::Kind::Direct; }
    ByteFile& file() override { return file_; }

  private:
    bool finish() override { return file_.commit(); }

    OutputFile file_;
};

// Standard output, through a descriptor of its own so that closing it leaves fd 1 alone.
class StandardOutput final : public OutputTarget {
  public:
    StandardOutput() : OutputTarget("standard output") {
        bindFile(file_, StandardStream);
        file_.fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (file_.fd < 0) {
            fail("cannot write", errno);
        }
        file_.writing = true;
        file_.buffer = SecretBuffer(FileBlockSize);
        enlargePipe(file_.fd);
    }
    ~StandardOutput() override { discard(); }
    void discard() override { dropFile(file_); }
    bool heldBack() const override { return false; }
    ByteFile& file() override { return file_; }

  private:
    bool finish() override {
        closeFile(file_);
        return file_.failure == 0;
    }

    ByteFile file_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void OutputTarget::write(std::span<const std::uint8_t> bytes) {
    writeBlock(file(), bytes);
    if (const int code = takeFailure(file()); code != 0) {
        fail("cannot write", code);
    }
}

void OutputTarget::commit() {
    if (!finish()) {
        fail("cannot write", takeFailure(file()));
    }
}

void OutputTarget::fail(const char* what, int code) {
    discard();
    if (code == WriteIncomplete) {
        std::string reason = what;
        reason += ": no space left (disk full, quota or size limit)";
        throw FileFailure{ExitStatus::IoFailure, shown_, std::move(reason)};
    }
    throw FileFailure{ExitStatus::IoFailure, shown_, systemReason(what, code)};
}

std::string displayName(const std::string& name, bool isOutput) {
    if (name == StandardStream) {
        return isOutput ? "standard output" : "standard input";
    }
    return name;
}

std::unique_ptr<OutputTarget> openOutput(const std::string& name, const struct stat& input,
                                         bool force) {
    const std::string shown = displayName(name, true);
    if (name == StandardStream) {
        struct stat out {};
        if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && sameFile(out, input)) {
            throw FileFailure{ExitStatus::Refused, shown, "is the input file"};
        }
        return std::make_unique<StandardOutput>();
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
