/*
 * Writes a result to a named file through file_; a step that fails ends in fail(), which discards
 * the output and throws FileFailure with the shown name.
 */
#include "cli/named_output.h"

#include "cli/failures.h"
#include "failure/io_status.h"

namespace quillmar::cli {

namespace {

// Within the umask, as any new file.
constexpr mode_t NewFileMode = 0666;

}  // namespace

NamedOutput::NamedOutput(const std::string& name, std::string shown) : shown_(std::move(shown)) {
    if (!file_.open(name, NewFileMode, UnfinishedNewOutput::Remove)) {
        fail("cannot create");
    }
}

void NamedOutput::write(std::span<const std::uint8_t> bytes) {
    writeBlock(file_, bytes);
    // A failed write is noticed only here, as a nonzero pending code.
    if (pendingIo() != 0) {
        fail("cannot write");
    }
}

void NamedOutput::commit() {
    if (!file_.commit()) {
        fail("cannot write");
    }
}

void NamedOutput::fail(const char* what) {
    // Taken before the discard, so that the message gives the reason of the step that failed.
    const int code = takePendingIo();
    file_.discard();
    if (code == WriteIncomplete) {
        throw FileFailure{ExitStatus::IoFailure, shown_,
                          std::string(what) + ": no space left (disk full, quota or size limit)"};
    }
    throw FileFailure{ExitStatus::IoFailure, shown_, systemReason(what, code)};
}

}  // namespace quillmar::cli
