#pragma once
// An output that replaces an existing file only with a complete result. A plain file that
// exists is written as a new file beside it and renamed over it by commit(), with its data on
// disk first; until then the old file stays as it was. A name that did not exist is written
// in place when its partial output is to be kept, and otherwise beside it too, so that even a
// killed process never leaves a partial file under the name. Devices and FIFOs (/dev/null, a pipe)
// are written directly.
//
// The name is opened as the system opens it, symbolic links included, so that the system's own
// rules for links and files in shared folders (fs.protected_symlinks, fs.protected_regular) hold:
// a link the system refuses to follow is refused with the system's code. A link it follows has its
// target replaced, and the link stays.
//
// The file beside the name is created 0600, owned by the writer, and locked (flock) while it is
// written: nobody else reads the result as it is made, and a later run can tell a leftover of a
// killed run from a file still being written. The replaced file's mode (its permission bits only)
// and group are put on at commit; when the old file belongs to another user only its owner bits
// are, and the new file stays the writer's. In a sticky folder (/tmp) a file of another user is
// not replaced at all (EPERM), as the system refuses its removal to anyone but its owner.
//
// Without commit() (a failure, an interruption, any way out) the output is discarded: an
// existing file is left untouched and the new file beside it removed; a name that did not
// exist keeps the partial output or loses it, as the owner chose.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/byte_file.h"
#include "files/descriptor.h"
#include "files/file_outcome.h"
#include "files/folder_syncs.h"
#include "files/input_file.h"

namespace quillmar {

class FolderLeftovers;

// What marks a file beside the name as this program's unfinished output: its name holds the
// mark (".NAME.quillmar-XXXXXX"), and where the file system keeps extended attributes, it carries
// the attribute until commit.
inline constexpr std::string_view UnfinishedNameMark = "quillmar-";
inline constexpr const char* UnfinishedAttribute = "user.quillmar.unfinished";
// The code noted when the output is one of this program's own pipes (/proc/self/fd/N).
inline constexpr int OwnDescriptor = EBUSY;

enum class UnfinishedNewOutput {
    Keep,    // written in place: what was written stays under the name
    Remove,  // written beside the name and put there only by commit(): no partial output
};

class OutputFile {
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
    // folder that takes no new file is refused as before. Leftovers of killed runs that wrote
    // this name are removed first (removedLeftovers()). The failure's code on a failure.
    FileOutcome open(std::string_view outputName, mode_t newFileMode,
                     UnfinishedNewOutput unfinished);

    // Every output put on disk before commit() returns, new ones too (with their folder, or their
    // folder handed to the run's FolderSyncs), not only replacements. For a caller that removes the
    // source right after.
    void syncEveryOutput() { syncEvery_ = true; }
    // A file that takes a new name while the result is written is replaced by the result instead
    // of the commit failing with EEXIST.
    void replaceARacingFile() { replaceRacing_ = true; }
    // The folder that takes the result's name is handed to folders, which outlive this output,
    // to be synced with the other folders of the run, instead of being synced by commit().
    void syncFoldersThrough(FolderSyncs& folders) { folders_ = &folders; }
    // The leftovers of killed runs are looked for among what the run read of the folder once
    // (folder_leftovers.h), which outlives this output, instead of in a reading of the folder
    // for this output alone.
    void findLeftoversThrough(FolderLeftovers& leftovers) { leftovers_ = &leftovers; }
    // The process's umask as the owner read it before any thread of its run started: the output
    // then does not read it itself, which takes setting it for a moment, when a folder or a file
    // that another thread creates would be made without it.
    void createWithin(mode_t umask) { umask_ = umask; }
    // About how many bytes the result will hold, when its owner knows: a small one is written
    // through a buffer no larger than it needs.
    void expectBytes(std::uint64_t bytes) { bufferBytes_ = bufferBytesFor(bytes); }

    // Writes what is waiting, puts the data on disk when it replaces a file, closes, and puts
    // the result under the name. The failure's code on a failure; the output is then still
    // uncommitted and is discarded as any other. The rename is the last step that can fail:
    // once the result is under the name, success is all that is left to return.
    FileOutcome commit();

    // Commits under a name of its own beside the target (NAME.bad, NAME.bad.2, ...) instead of
    // replacing it, for a result that must not take an existing file's place. Only for Replacing;
    // the name used is in target() afterwards.
    FileOutcome commitBeside(std::string_view suffix);

    // The way out without a result; a second call, or one after commit(), does nothing.
    void discard();

    [[nodiscard]] Kind kind() const { return kind_; }
    // The file that receives the result: the name with its symbolic links followed.
    [[nodiscard]] const std::string& target() const { return target_; }
    // The file beside the name while it is written, empty for none: what a crash must remove.
    [[nodiscard]] const std::string& temporary() const { return temporary_; }
    // After a failed open(): whether the system, or the rule for sticky folders, refused the
    // existing name itself (another user's link or file in a shared folder, a file this user may
    // not write), rather than the creation of a file in its folder.
    [[nodiscard]] bool refusedAtName() const { return refusedAtName_; }
    // The leftovers of killed runs that open() removed, as paths.
    [[nodiscard]] const std::vector<std::string>& removedLeftovers() const { return removed_; }

    ByteFile& file() { return file_; }
    const ByteFile& file() const { return file_; }

  private:
    // The steps of open() and commit(), each returning its outcome, handed on by the call.
    FileOutcome openSteps(std::string_view outputName, mode_t newFileMode,
                          UnfinishedNewOutput unfinished);
    FileOutcome commitSteps();
    // A name that did not exist; nothing when a file took it meanwhile.
    std::optional<FileOutcome> openNewName();
    // An existing name: a device or FIFO, the end of a link to nothing, or a file to replace.
    FileOutcome openExisting(const struct stat& entry);
    // What is refused at the name before it is opened (a failure); led is what a link leads to,
    // if anything.
    FileOutcome refusedBeforeOpening(const struct stat& entry, const struct stat* led);
    FileOutcome openAtLinksEnd(Descriptor created, const struct stat& info);
    FileOutcome openBeside();
    void removeLeftovers();
    void removeIfLeftover(int folderFd, const std::string& folder, const std::string& entry);
    static FileOutcome failed(int code);
    FileOutcome refused(int code);

    void putModeOn(int fd);
    FileOutcome syncData(int fd, bool sync);
    FileOutcome takeName();
    void syncFolder(bool sync);

    void adopt(Descriptor fd);
    void forget();

    ByteFile file_;
    Kind kind_ = Kind::Closed;
    UnfinishedNewOutput unfinished_ = UnfinishedNewOutput::Keep;
    bool syncEvery_ = false;
    bool replaceRacing_ = false;
    FolderSyncs* folders_ = nullptr;        // none: the folder is synced at commit
    FolderLeftovers* leftovers_ = nullptr;  // none: the folder is read for this output
    mode_t newMode_ = 0600;
    std::optional<mode_t> umask_;  // none: read at commit
    std::size_t bufferBytes_ = FileBlockSize;
    std::string target_;
    std::string temporary_;    // Creating, Replacing: the new file beside the target
    int unfinishedSlot_ = -1;  // where the crash handler finds temporary_
    // Replacing: the file it replaces, whose mode and owner the result takes at commit.
    uid_t replacedOwner_ = 0;
    gid_t replacedGroup_ = 0;
    mode_t replacedMode_ = 0;
    // Creating through a link to nothing: the empty file the system created at the link's target,
    // replaced by commit() and removed by discard() if it is still that file.
    bool placeholder_ = false;
    dev_t placeholderDevice_ = 0;
    ino_t placeholderInode_ = 0;
    std::vector<std::string> removed_;
    bool refusedAtName_ = false;
};

}  // namespace quillmar
