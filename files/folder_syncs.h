#pragma once
// The folders that took new names, each put on disk (fsync) once however many files it took. A
// run that writes many files hands each result's folder here instead of syncing it after every
// file: on a journalling file system each folder sync is a commit of the journal.
//
// A folder is known by the identity of the folder opened (device and inode), not by its name:
// "a/", "./a/" and the path a followed link led to are one folder, and the sync reaches the folder
// that took the entry even if it is renamed meanwhile. Each folder is held open until it is
// synced; past a bound, the ones held are synced at once, so that a run over very many folders
// never runs out of descriptors (such a folder may then be synced twice). The jobs of a run side
// by side share one: every call may come from any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "files/descriptor.h"

namespace quillmar {

class FolderSyncs {
  public:
    // Puts the opened folder on disk: 0, or the error number.
    using SyncFolder = std::function<int(int folderFd)>;

    FolderSyncs();
    // For tests: the sync itself, seen as it is made.
    explicit FolderSyncs(SyncFolder sync);
    // Syncs what is still held; a failure then is no longer anyone's to report.
    ~FolderSyncs();
    FolderSyncs(const FolderSyncs&) = delete;
    FolderSyncs& operator=(const FolderSyncs&) = delete;

    // The folder (a path, "." for the working folder) of a file that has just taken its name.
    // Never throws: what cannot be remembered is synced at once.
    void add(const std::string& folder) noexcept;

    struct Failure {
        std::string folder;  // as it was added
        int code = 0;
    };
    // Syncs every folder added since the last call, once each. The folders that could not be
    // opened or synced, with their codes.
    std::vector<Failure> syncAll();

  private:
    struct Held {
        Descriptor fd;
        dev_t device;
        ino_t inode;
        std::string folder;
    };
    void syncHeld() noexcept;
    bool holds(const struct stat& info) const noexcept;

    SyncFolder sync_;
    std::mutex mutex_;
    std::vector<Held> held_;
    std::vector<Failure> failures_;
};

}  // namespace quillmar
