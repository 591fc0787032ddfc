#include "files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "failure/io_failure.h"
#include "process/signal_policy.h"

namespace quillmar {

namespace {

// The new file's name is made from the target's; kept short enough for any file system.
constexpr std::size_t MaxBaseInTemporaryName = 200;
// The six characters that make a new file's name its own, as mkstemp makes them.
constexpr std::string_view NameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t NameLetterCount = 6;
// A replaced file keeps its permissions, but a set-user or set-group bit is not carried over
// to contents it was never set for.
constexpr mode_t KeptModeBits = 0777;
// A file that appears between the look and the creation is looked at again, a few times.
constexpr int CreationAttempts = 3;
// Names tried for a new file beside the target before giving up.
constexpr int NameAttempts = 100;
// NAME.bad, then NAME.bad.2 up to this.
constexpr int BesideNames = 9;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* folderName(const std::string& folder) {
    return folder.empty() ? "." : folder.c_str();
}

// The prefix of every file beside the target: ".NAME." before the six letters.
std::string besidePrefix(const std::string& target) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
    std::string prefix(1, '.');
    prefix += baseOf(target).substr(0, MaxBaseInTemporaryName);
    prefix += '.';
    return prefix;
}

bool isBesideName(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + NameLetterCount ||
        entry.compare(0, prefix.size(), prefix)) {
        return false;
    }
    return entry.find_first_not_of(NameLetters, prefix.size()) == std::string::npos;
}

std::string randomLetters() {
    unsigned char bytes[NameLetterCount] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only names that clash follow from a poor draw, and a clash is tried again.
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(std::rand());
        }
    }
    std::string letters;
    for (const unsigned char b : bytes) {
        letters += NameLetters[b % NameLetters.size()];
    }
    return letters;
}

// The path the system opened for fd: a name's links followed by the system itself.
bool openedPath(int fd, std::string& path) {
    char link[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof link || link[0] != '/') {
        return false;
    }
    path.assign(link, static_cast<std::size_t>(n));
    return true;
}

// The permission bits a file created with this mode gets under the process's umask.
mode_t withinUmask(mode_t mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

int syncFailureCode(int error) {
    return error == ENOSPC || error == EDQUOT ? WriteIncomplete : error;
}

// A new file in the folder, 0600 and locked before any other process can see it: a file
// created without a name, locked, then given one. Where the file system cannot do that, a named
// file locked at once.
int createLockedBeside(const std::string& target, std::string& path) {
    const std::string folder = folderOf(target);
    const std::string prefix = folder + besidePrefix(target);
    const int unnamed = ::open(folderName(folder), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        (void)::flock(unnamed, LOCK_EX);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            path = prefix + randomLetters();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                return unnamed;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        ::close(unnamed);
    }
    path = prefix + "XXXXXX";
    const int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named >= 0) {
        (void)::flock(named, LOCK_EX);
    }
    return named;
}

}  // namespace

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::setWhenInterrupted(std::function<void()> hook) {
    whenInterrupted_ = hook;
    file_.setWhenInterrupted(std::move(hook));
}

void OutputFile::adopt(int fd) {
    file_ = ByteFile::adoptForWriting(fd, target_.empty() ? file_.name() : target_);
    file_.setWhenInterrupted(whenInterrupted_);
}

bool OutputFile::open(std::string_view outputName, mode_t newFileMode,
                      UnfinishedNewOutput unfinished) {
    discard();
    removed_.clear();
    refusedAtName_ = false;
    const std::string name(outputName);
    file_ = ByteFile();
    bindFile(file_, name);
    file_.setWhenInterrupted(whenInterrupted_);
    unfinished_ = unfinished;
    newMode_ = newFileMode & 0666;
    target_ = name;
    for (int attempt = 0; attempt < CreationAttempts; ++attempt) {
        struct stat entry {};
        if (::lstat(name.c_str(), &entry) != 0) {
            if (errno != ENOENT) {
                noteFailure(file_, errno);
                return false;
            }
            removeLeftovers();
            if (unfinished == UnfinishedNewOutput::Remove) {
                if (!openBeside()) {
                    return false;
                }
                kind_ = Kind::Creating;
                return true;
            }
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                                  newFileMode & 0666);
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            if (fd < 0) {
                noteFailure(file_, errno);
                return false;
            }
            adopt(fd);
            kind_ = Kind::New;
            return true;
        }
        if (S_ISDIR(entry.st_mode)) {
            noteFailure(file_, EISDIR);
            return false;
        }
        // The system follows the links, with its own rules for links and files in shared
        // folders. The creation flag is what makes those rules apply to an existing file; it
        // creates one only at the end of a link that leads to nothing yet.
        struct stat before {};
        const bool existed = ::stat(name.c_str(), &before) == 0;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            refusedAtName_ = errno == EACCES || errno == EPERM || errno == ELOOP;
            noteFailure(file_, errno);
            return false;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            noteFailure(file_, errno);
            ::close(fd);
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            adopt(fd);
            kind_ = Kind::Direct;
            return true;
        }
        if (S_ISLNK(entry.st_mode) && !openedPath(fd, target_)) {
            noteFailure(file_, ELOOP);
            ::close(fd);
            return false;
        }
        if (!existed) {
            // Created at the end of a link: written there, or beside it and put there at commit.
            if (unfinished == UnfinishedNewOutput::Keep) {
                (void)::fchmod(fd, withinUmask(newFileMode & 0666));
                adopt(fd);
                kind_ = Kind::New;
                return true;
            }
            ::close(fd);
            placeholder_ = true;
            placeholderDevice_ = info.st_dev;
            placeholderInode_ = info.st_ino;
            removeLeftovers();
            kind_ = Kind::Creating;
            if (!openBeside()) {
                discard();
                return false;
            }
            return true;
        }
        ::close(fd);
        struct stat folder {};
        if (::stat(folderName(folderOf(target_)), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
            info.st_uid != ::geteuid() && folder.st_uid != ::geteuid()) {
            refusedAtName_ = true;
            noteFailure(file_, EPERM);
            return false;
        }
        replacedOwner_ = info.st_uid;
        replacedGroup_ = info.st_gid;
        replacedMode_ = info.st_mode & KeptModeBits;
        removeLeftovers();
        if (!openBeside()) {
            return false;
        }
        kind_ = Kind::Replacing;
        return true;
    }
    noteFailure(file_, EEXIST);
    return false;
}

bool OutputFile::openBeside() {
    std::string path;
    const int fd = createLockedBeside(target_, path);
    if (fd < 0) {
        noteFailure(file_, errno);
        return false;
    }
    temporary_ = std::move(path);
    // A crash ends the process without unwinding: its handler removes this file.
    process::noteUnfinishedFile(temporary_.c_str());
    adopt(fd);
    return true;
}

void OutputFile::removeLeftovers() {
    const std::string folder = folderOf(target_);
    const std::string prefix = besidePrefix(target_);
    DIR* dir = ::opendir(folderName(folder));
    if (dir == nullptr) {
        return;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (!isBesideName(entry, prefix)) {
            continue;
        }
        struct stat named {};
        if (::fstatat(dirFd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
            continue;
        }
        const int fd =
            ::openat(dirFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        // Unlocked: no live process writes it. Still the file looked at, and still named so.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            ::unlinkat(dirFd, entry.c_str(), 0) == 0) {
            removed_.push_back(folder + entry);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

bool OutputFile::commit() {
    if (kind_ == Kind::Closed) {
        return true;
    }
    flushFile(file_);
    if (file_.pendingFailure() != 0) {
        return false;
    }
    const int fd = file_.descriptor();
    if (kind_ == Kind::Replacing && fd >= 0) {
        // Only now: until the result is complete, nobody but its writer may read it.
        if (replacedOwner_ == ::geteuid()) {
            if (::fchown(fd, static_cast<uid_t>(-1), replacedGroup_) != 0) {
                // A writer outside the old file's group leaves the result in its own group.
            }
            (void)::fchmod(fd, replacedMode_);
        } else {
            (void)::fchmod(fd, replacedMode_ & S_IRWXU);
        }
    }
    if (kind_ == Kind::Creating && fd >= 0) {
        (void)::fchmod(fd, withinUmask(newMode_));
    }
    const bool sync = kind_ == Kind::Replacing || (syncEvery_ && kind_ != Kind::Direct);
    if (sync && fd >= 0 && ::fsync(fd) != 0) {
        // The old contents go only once the new ones are safely on disk.
        noteFailure(file_, syncFailureCode(errno));
        return false;
    }
    // The lock stays until the file has its name: a file beside the name that nobody holds
    // locked is a killed run's leftover to the next run of that name, which would remove it
    // between the close and the rename. A second descriptor keeps the same lock.
    struct LockHeld {
        int fd;
        ~LockHeld() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } lockHeld{fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1};
    closeFile(file_);
    if (file_.pendingFailure() != 0) {
        return false;
    }
    if (kind_ == Kind::Replacing || (kind_ == Kind::Creating && placeholder_)) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            noteFailure(file_, errno);
            return false;
        }
    }
    if (kind_ == Kind::Creating && !placeholder_) {
        // Never over another file: one that took the name meanwhile stays, and this result is
        // refused as the creation would have been, unless the owner asked for it to be replaced.
        // File systems without the no-replace rename take a hard link instead.
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                        RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST && replaceRacing_) {
                if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
                    noteFailure(file_, errno);
                    return false;
                }
            } else if (errno != EINVAL && errno != ENOSYS) {
                noteFailure(file_, errno);
                return false;
            } else if (::link(temporary_.c_str(), target_.c_str()) != 0) {
                noteFailure(file_, errno);
                return false;
            } else {
                ::unlink(temporary_.c_str());
            }
        }
    }
    // The result is in place: from here on nothing can fail it.
    const bool syncFolder = sync || kind_ == Kind::Creating;
    forget();
    if (syncFolder) {
        const std::string folder = folderName(folderOf(target_));
        if (folders_ != nullptr) {
            folders_->add(folder);
        } else {
            FolderSyncs now;
            now.add(folder);
            (void)now.syncAll();
        }
    }
    return true;
}

bool OutputFile::commitBeside(std::string_view suffix) {
    if (kind_ != Kind::Replacing) {
        return commit();
    }
    const std::string original = target_;
    const bool replaceRacing = replaceRacing_;
    replaceRacing_ = false;
    kind_ = Kind::Creating;
    bool done = false;
    for (int n = 1; n <= BesideNames && !done; ++n) {
        target_ = original;
        target_ += suffix;
        if (n > 1) {
            target_ += '.';
            target_ += std::to_string(n);
        }
        done = commit();
        if (!done && file_.pendingFailure() != EEXIST) {
            break;
        }
        if (!done && n < BesideNames) {
            (void)takeFailure(file_);
        }
    }
    replaceRacing_ = replaceRacing;
    return done;
}

void OutputFile::discard() {
    switch (kind_) {
        case Kind::Closed:
            return;
        case Kind::Creating:
        case Kind::Replacing:
            dropFile(file_);
            if (!temporary_.empty()) {
                ::unlink(temporary_.c_str());
            }
            if (placeholder_) {
                struct stat info {};
                // Only the empty file this output had the system create: another may be there
                // by now.
                if (::lstat(target_.c_str(), &info) == 0 && info.st_dev == placeholderDevice_ &&
                    info.st_ino == placeholderInode_ && info.st_size == 0) {
                    ::unlink(target_.c_str());
                }
            }
            break;
        case Kind::New:
            closeFile(file_);
            break;
        case Kind::Direct:
            // A reader that stopped reading must not hold up the way out.
            dropFile(file_);
            break;
    }
    forget();
}

void OutputFile::forget() {
    if (!temporary_.empty()) {
        process::forgetUnfinishedFile();
    }
    kind_ = Kind::Closed;
    temporary_.clear();
    placeholder_ = false;
    placeholderDevice_ = 0;
    placeholderInode_ = 0;
}

}  // namespace quillmar
