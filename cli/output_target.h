#pragma once
// Where a job's result goes, through the file services. An existing regular file is replaced
// only by a complete result; a new name is removed again unless the result is committed;
// standard output and devices (a terminal, /dev/null, a FIFO by name) take the bytes as they
// come and cannot take them back.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/job_messages.h"
#include "files/byte_file.h"
#include "files/folder_leftovers.h"
#include "files/folder_syncs.h"

namespace quillmar::cli {

class OutputTarget {
  public:
    virtual ~OutputTarget() = default;  // unless committed, the result is discarded

    // Throw FileFailure naming the output.
    void commit();
    // Commits a result that is not the original (a checksum that does not match): it never
    // takes an existing file's place, and goes beside it instead. The name it is kept under.
    std::string commitKept();
    // After a failure of the file itself: its code becomes the message.
    [[noreturn]] void fail(const char* what, int code);

    // The way out without a result: nothing of it stays where it can be taken back.
    virtual void discard() = 0;
    // Whether the bytes written so far can still be taken back.
    virtual bool heldBack() const = 0;
    // For the overlapped block pipeline, which writes the file itself.
    virtual ByteFile& file() = 0;

    const std::string& shownName() const { return shown_; }

  protected:
    explicit OutputTarget(std::string shown) : shown_(std::move(shown)) {}
    // 0, or the failure's code.
    virtual int finish() = 0;
    // As finish(), beside an existing file; the path used, empty on a failure with its code.
    virtual std::string finishBeside(int& code) = 0;

  private:
    std::string shown_;
};

struct OutputChoices {
    bool force = false;      // an existing regular file may be replaced
    bool sync = false;       // a new output is on disk, with its folder, before success
    bool container = false;  // what is written is a container: never to a terminal
    // The run's folders, each synced once after its last file; none: synced at each commit.
    FolderSyncs* folders = nullptr;
    // The run's reading of its output folders for leftovers; none: each output reads its own.
    FolderLeftovers* leftovers = nullptr;
    // Where what the output says goes (a leftover removed); none: standard error.
    JobMessages* messages = nullptr;
    // The process's umask as the run read it before its threads started; none: read at commit.
    std::optional<mode_t> umask;
    // About how many bytes the output will take, when the input's size tells.
    std::optional<std::uint64_t> expectedBytes;
};

// Refuses (FileFailure) an output that is the input itself, by any name, an existing regular
// file unless force is set, a name that cannot be looked at, and a terminal for a container.
// input is the open input's status: a new output gets its permission bits (within the umask).
std::unique_ptr<OutputTarget> openOutput(const std::string& name, const struct stat& input,
                                         const OutputChoices& choices);

// The name messages use for a file: "standard input" and "standard output" for "-", and any
// other name as a terminal may show it (escapedName).
std::string displayName(const std::string& name, bool isOutput);

}  // namespace quillmar::cli
