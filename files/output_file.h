#pragma once
// An output that replaces an existing file only with a complete result. A plain file that
// exists is written as a new file beside it and renamed over it by commit(), with its data on
// disk first; until then the old file stays as it was. A name that did not exist is written
// in place when its partial output is to be kept, and otherwise beside it too, so that even a
// killed process never leaves a partial file under the name. Devices and FIFOs (/dev/null, a pipe)
// are written directly. A symbolic link is followed: its target is replaced, the link stays.
//
// Without commit() (a failure, an interruption, any way out) the output is discarded: an
// existing file is left untouched and the new file beside it removed; a name that did not
// exist keeps the partial output or loses it, as the owner chose.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "files/byte_file.h"

namespace quillmar {

enum class UnfinishedNewOutput {
    Keep,    // written in place: what was written stays under the name
    Remove,  // written beside the name and put there only by commit(): no partial output
};

class OutputFile : public ByteFile {
  public:
    enum class Kind {
        Closed,     // nothing open
        New,        // the name did not exist: written in place
        Creating,   // the name did not exist: written beside it, linked to the name
        Replacing,  // an existing plain file: written beside it, renamed over it
        Direct,     // a device or a FIFO: written directly
    };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output for name. A new file gets newFileMode (within the umask); a replaced
    // file keeps its own mode. An existing file that could not be written (read-only) or a
    // folder that takes no new file is refused as before. False on a failure, its code noted
    // on the file.
    bool open(std::string_view outputName, mode_t newFileMode, UnfinishedNewOutput unfinished);

    // Writes what is waiting, puts the data on disk when it replaces a file, closes, and puts
    // the result under the name. False on a failure, its code noted on the file; the output
    // is then still uncommitted and is discarded as any other.
    bool commit();

    // The way out without a result; a second call, or one after commit(), does nothing.
    void discard();

    Kind kind() const { return kind_; }
    // The file that receives the result: the name with its symbolic links followed.
    const std::string& target() const { return target_; }

  private:
    void forget();

    Kind kind_ = Kind::Closed;
    UnfinishedNewOutput unfinished_ = UnfinishedNewOutput::Keep;
    std::string target_;
    bool openBeside(mode_t mode);

    std::string temporary_;  // Creating, Replacing: the new file beside the target
    dev_t device_ = 0;       // New: the file created, so that only it is ever removed
    ino_t inode_ = 0;
};

}  // namespace quillmar
