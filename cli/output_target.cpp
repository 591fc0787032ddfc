#include "cli/output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "cli/command_line.h"
#include "cli/descriptor.h"
#include "cli/escaped_name.h"
#include "cli/failures.h"
#include "files/output_file.h"
#include "files/output_rules.h"

namespace quillmar::cli {

namespace {

constexpr const char* ExistsReason = "exists; --force replaces it";
constexpr const char* NotToATerminal = "is a terminal; a container is not written to one";
constexpr const char* OwnPipe = "is one of this program's own pipes; nothing would read it";

// One line for each leftover of a killed run that the output removed.
void reportRemoved(const OutputFile& file, JobMessages* messages) {
    for (const std::string& path : file.removedLeftovers()) {
        tell(messages, "quillmar-cli: removed " + escapedName(path) +
                           ", left unfinished by an earlier run that was stopped\n");
    }
}

class NamedOutput final : public OutputTarget {
  public:
    NamedOutput(const std::string& name, std::string shown, mode_t mode,
                const OutputChoices& choices)
        : OutputTarget(std::move(shown)) {
        if (choices.sync) {
            file_.syncEveryOutput();
        }
        if (choices.force) {
            file_.replaceARacingFile();
        }
        if (choices.folders != nullptr) {
            file_.syncFoldersThrough(*choices.folders);
        }
        if (choices.leftovers != nullptr) {
            file_.findLeftoversThrough(*choices.leftovers);
        }
        if (choices.umask) {
            file_.createWithin(*choices.umask);
        }
        if (choices.expectedBytes) {
            file_.expectBytes(*choices.expectedBytes);
        }
        if (const FileOutcome opened = file_.open(name, mode, UnfinishedNewOutput::Remove);
            !opened) {
            const int code = opened.code;
            if (file_.refusedAtName() && code == OwnDescriptor) {
                throw FileFailure{ExitStatus::Refused, shownName(), OwnPipe};
            }
            // The system's refusal of a link or of another user's file in a shared folder.
            if (file_.refusedAtName()) {
                throw FileFailure{ExitStatus::Refused, shownName(),
                                  systemReason("cannot create", code)};
            }
            fail("cannot create", code);
        }
        reportRemoved(file_, choices.messages);
        if (choices.container && file_.kind() == OutputFile::Kind::Direct &&
            ::isatty(file_.file().descriptor()) == 1) {
            file_.discard();
            throw FileFailure{ExitStatus::Refused, shownName(), NotToATerminal};
        }
    }
    void discard() override { file_.discard(); }
    bool heldBack() const override { return file_.kind() != OutputFile::Kind::Direct; }
    ByteFile& file() override { return file_.file(); }

  private:
    int finish() override { return file_.commit().code; }
    std::string finishBeside(int& code) override {
        code = file_.commitBeside(".bad").code;
        return code == 0 ? file_.target() : std::string();
    }

    OutputFile file_;
};

// Standard output, through a descriptor of its own so that closing it leaves fd 1 alone.
class StandardOutput final : public OutputTarget {
  public:
    StandardOutput() : OutputTarget("standard output") {
        const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            fail("cannot write", errno);
        }
        file_ = ByteFile::adoptForWriting(Descriptor(fd), StandardStream);
        enlargePipe(fd);
    }
    ~StandardOutput() override { discard(); }
    void discard() override { file_.drop(); }
    bool heldBack() const override { return false; }
    ByteFile& file() override { return file_; }

  private:
    int finish() override { return file_.close().code; }
    std::string finishBeside(int& code) override {
        code = finish();
        return code == 0 ? shownName() : std::string();
    }

    ByteFile file_;
};

}  // namespace

void OutputTarget::commit() {
    if (const int code = finish(); code != 0) {
        // Another run took the new name first: the same refusal as had it been there before.
        if (code == EEXIST) {
            discard();
            throw FileFailure{ExitStatus::Refused, shown_, ExistsReason};
        }
        fail("cannot write", code);
    }
}

std::string OutputTarget::commitKept() {
    int code = 0;
    std::string kept = finishBeside(code);
    if (kept.empty()) {
        fail("cannot write", code);
    }
    return kept == shown_ ? kept : displayName(kept, true);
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
    return escapedName(name);
}

std::unique_ptr<OutputTarget> openOutput(const std::string& name, const struct stat& input,
                                         const OutputChoices& choices) {
    const std::string shown = displayName(name, true);
    if (name == StandardStream) {
        struct stat out {};
        if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && sameFile(out, input)) {
            throw FileFailure{ExitStatus::Refused, shown, "is the input file"};
        }
        return std::make_unique<StandardOutput>();
    }
    // The name itself first: a name that cannot be looked at is refused, never taken as new.
    struct stat existing {};
    if (::lstat(name.c_str(), &existing) != 0) {
        if (errno != ENOENT) {
            throw FileFailure{ExitStatus::Refused, shown, systemReason("cannot create", errno)};
        }
    } else {
        // A link is looked at as the system follows it; one that leads to nothing is a new name.
        if (S_ISLNK(existing.st_mode) && ::stat(name.c_str(), &existing) != 0) {
            if (errno != ENOENT) {
                throw FileFailure{ExitStatus::Refused, shown, systemReason("cannot create", errno)};
            }
            existing = {};
        }
        if (existing.st_ino != 0 && sameFile(existing, input)) {
            throw FileFailure{ExitStatus::Refused, shown, "is the input file"};
        }
        // A device or a FIFO takes the bytes without anything being replaced.
        if (S_ISREG(existing.st_mode) && !choices.force) {
            throw FileFailure{ExitStatus::Refused, shown, ExistsReason};
        }
    }
    return std::make_unique<NamedOutput>(name, shown, newOutputMode(input), choices);
}

}  // namespace quillmar::cli
