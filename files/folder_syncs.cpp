#include "files/folder_syncs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

namespace quillmar {

namespace {

// Folders held open at most before they are synced: far below any descriptor limit.
constexpr std::size_t MaxHeldFolders = 64;

int fsyncFolder(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

FolderSyncs::FolderSyncs() : sync_(fsyncFolder) {}

FolderSyncs::FolderSyncs(SyncFolder sync) : sync_(std::move(sync)) {}

FolderSyncs::~FolderSyncs() {
    const std::lock_guard lock(mutex_);
    syncHeld();
}

bool FolderSyncs::holds(const struct stat& info) const noexcept {
    for (const Held& h : held_) {
        if (h.device == info.st_dev && h.inode == info.st_ino) {
            return true;
        }
    }
    return false;
}

void FolderSyncs::add(const std::string& folder) noexcept {
    const std::lock_guard lock(mutex_);
    // Most files of a run land in a folder already held: looked up by its name alone, which
    // reaches the same folder that an open by the name would.
    if (struct stat named{}; ::stat(folder.c_str(), &named) == 0 && holds(named)) {
        return;
    }
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int openError = errno;
    try {
        if (!fd) {
            failures_.push_back({folder, openError});
            return;
        }
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0) {
            if (holds(info)) {
                return;
            }
            if (held_.size() >= MaxHeldFolders) {
                syncHeld();
            }
            // Room first: a failure to make it leaves the descriptor here, to be synced below.
            held_.reserve(held_.size() + 1);
            std::string name = folder;
            held_.push_back({std::move(fd), info.st_dev, info.st_ino, std::move(name)});
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    // Not to be told apart from the others, or no room to remember it: synced now.
    if (fd) {
        (void)sync_(fd.get());
    }
}

void FolderSyncs::syncHeld() noexcept {
    for (Held& h : held_) {
        if (const int code = sync_(h.fd.get()); code != 0) {
            try {
                failures_.push_back({h.folder, code});
            } catch (const std::bad_alloc&) {
            }
        }
    }
    held_.clear();
}

std::vector<FolderSyncs::Failure> FolderSyncs::syncAll() {
    const std::lock_guard lock(mutex_);
    syncHeld();
    std::vector<Failure> failures;
    failures.swap(failures_);
    return failures;
}

}  // namespace quillmar
