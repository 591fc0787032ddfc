/*
 * Writes the output to a temporary file in the target's own folder and gives it the target's name
 * only once it is complete. The constructor creates the file and settles its final mode, write()
 * adds to it, and commit() sets the mode, flushes, closes and renames. Until commit() succeeds,
 * the destructor removes the temporary file and any earlier file of that name keeps its content.
 * commit() closes the descriptor, so it comes once and last.
 */
#include "cli/replacing_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cli/descriptor.h"
#include "cli/failures.h"

namespace quillmar::cli {

namespace {

// The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

class ReplacingOutput final : public OutputTarget {
  public:
    ReplacingOutput(std::string name, std::string shown, const Interruption& interruption)
        : name_(std::move(name)), shown_(std::move(shown)), interruption_(interruption) {
        const auto slash = name_.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : name_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
        // "out/a.bin" becomes "out/.a.bin.XXXXXX". Staying in the same folder keeps the rename
        // within one file system.
        temp_ = folder + "." + base + ".XXXXXX";
        // mkostemp replaces the X's in temp_ itself, so temp_ then holds the real name for the
        // rename and the unlink.
        fd_.reset(::mkostemp(temp_.data(), O_CLOEXEC));
        if (!fd_) {
            throw FileFailure{ExitStatus::IoFailure, shown_, systemReason("cannot create", errno)};
        }
        struct stat existing {};
        mode_ = ::stat(name_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode();
    }
    ~ReplacingOutput() override {
        if (!committed_) {
            ::unlink(temp_.c_str());
        }
    }

    void write(std::span<const std::uint8_t> bytes) override {
        writeAll(fd_.get(), bytes, shown_, interruption_);
    }
    void commit() override {
        // The data is flushed before the rename, or a system crash could leave the target's name
        // on incomplete content. The chain stops at the first failure, so errno belongs to that
        // call.
        if (::fchmod(fd_.get(), mode_) != 0 || ::fsync(fd_.get()) != 0 ||
            ::close(fd_.release()) != 0) {
            throw FileFailure{ExitStatus::IoFailure, shown_, systemReason("cannot write", errno)};
        }
        if (::rename(temp_.c_str(), name_.c_str()) != 0) {
            throw FileFailure{ExitStatus::IoFailure, shown_, systemReason("cannot rename", errno)};
        }
        // Set only after the rename, so that a throw above leaves the temporary file to the
        // destructor.
        committed_ = true;
    }
    bool heldBack() const override { return true; }

  private:
    std::string name_;
    std::string shown_;
    std::string temp_;
    Descriptor fd_;
    mode_t mode_ = 0;
    bool committed_ = false;
    const Interruption& interruption_;
};

}  // namespace

std::unique_ptr<OutputTarget> openReplacingOutput(const std::string& name, const std::string& shown,
                                                  const Interruption& interruption) {
    return std::make_unique<ReplacingOutput>(name, shown, interruption);
}

}  // namespace quillmar::cli
