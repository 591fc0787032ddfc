#include "files/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "failure/io_failure.h"
#include "process/signal_policy.h"

namespace quillmar {

namespace {

// As many links as the system itself follows before it gives up with ELOOP.
constexpr int MaxLinkHops = 40;
// The new file's name is made from the target's; kept short enough for any file system.
constexpr std::size_t MaxBaseInTemporaryName = 200;
// A replaced file keeps its permissions, but a set-user or set-group bit is not carried over
// to contents it was never set for.
constexpr mode_t KeptModeBits = 0777;
// A file that appears between the look and the creation is looked at again, a few times.
constexpr int CreationAttempts = 3;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name with its symbolic links followed, one at a time, so that the last one may lead to
// a file that does not exist yet.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return path;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) == sizeof link) {
            return path;
        }
        const std::string to(link, static_cast<std::size_t>(n));
        path = to.front() == '/' ? to : folderOf(path) + to;
    }
    return path;  // a loop: opening it reports ELOOP
}

void syncFolderOf(const std::string& path) {
    const std::string folder = folderOf(path);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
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

}  // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(std::string_view outputName, mode_t newFileMode,
                      UnfinishedNewOutput unfinished) {
    discard();
    name.assign(outputName);
    unfinished_ = unfinished;
    target_ = followLinks(name);
    int opened = -1;
    for (int attempt = 0; attempt < CreationAttempts && opened < 0; ++attempt) {
        struct stat info {};
        if (::stat(target_.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                noteFailure(*this, EISDIR);
                return false;
            }
            if (!S_ISREG(info.st_mode)) {
                opened = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                if (opened < 0) {
                    noteFailure(*this, errno);
                    return false;
                }
                kind_ = Kind::Direct;
                break;
            }
            // Writing in place would have needed write permission on the file itself: a
            // read-only file is refused as it always was, though the folder would take a
            // new one.
            const int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (probe < 0) {
                noteFailure(*this, errno);
                return false;
            }
            ::close(probe);
            if (!openBeside(info.st_mode & KeptModeBits)) {
                return false;
            }
            // The owner too where the system lets us; the mode again after it, since a change
            // of owner may clear bits.
            (void)::fchown(fd, info.st_uid, info.st_gid);
            (void)::fchmod(fd, info.st_mode & KeptModeBits);
            opened = fd;
            kind_ = Kind::Replacing;
            break;
        }
        if (errno != ENOENT) {
            noteFailure(*this, errno);
            return false;
        }
        if (unfinished == UnfinishedNewOutput::Remove) {
            if (!openBeside(withinUmask(newFileMode & 0666))) {
                return false;
            }
            opened = fd;
            kind_ = Kind::Creating;
            break;
        }
        opened = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        newFileMode & 0666);
        if (opened < 0 && errno != EEXIST) {
            noteFailure(*this, errno);
            return false;
        }
        if (opened >= 0) {
            struct stat created {};
            ::fstat(opened, &created);
            device_ = created.st_dev;
            inode_ = created.st_ino;
            kind_ = Kind::New;
        }
    }
    if (opened < 0) {
        noteFailure(*this, EEXIST);
        return false;
    }
    fd = opened;
    writing = true;
    if (buffer.size() != FileBlockSize) {
        buffer = SecretBuffer(FileBlockSize);
    }
    bufferStart = 0;
    bufferEnd = 0;
    return true;
}

bool OutputFile::openBeside(mode_t mode) {
    std::string temporary =
        folderOf(target_) + "." + baseOf(target_).substr(0, MaxBaseInTemporaryName) + ".XXXXXX";
    const int opened = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (opened < 0) {
        noteFailure(*this, errno);
        return false;
    }
    (void)::fchmod(opened, mode);
    temporary_ = std::move(temporary);
    // A crash ends the process without unwinding: its handler removes this file.
    process::noteUnfinishedFile(temporary_.c_str());
    fd = opened;
    return true;
}

bool OutputFile::commit() {
    if (kind_ == Kind::Closed) {
        return true;
    }
    flushFile(*this);
    if (failure != 0) {
        return false;
    }
    if (kind_ == Kind::Replacing) {
        // The old contents go only once the new ones are safely on disk.
        const int syncFd = fd >= 0 ? fd : ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        if (syncFd < 0 || ::fsync(syncFd) != 0) {
            noteFailure(*this, syncFailureCode(errno));
        }
        if (syncFd >= 0 && syncFd != fd) {
            ::close(syncFd);
        }
        if (failure != 0) {
            return false;
        }
    }
    closeFile(*this);
    if (failure != 0) {
        return false;
    }
    if (kind_ == Kind::Replacing) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            noteFailure(*this, errno);
            return false;
        }
        syncFolderOf(target_);
    }
    if (kind_ == Kind::Creating) {
        // Never over another file: one that took the name meanwhile stays, and this result is
        // refused as the creation would have been. File systems without the no-replace rename
        // take a hard link instead.
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                        RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) {
                noteFailure(*this, errno);
                return false;
            }
            if (::link(temporary_.c_str(), target_.c_str()) != 0) {
                noteFailure(*this, errno);
                return false;
            }
            ::unlink(temporary_.c_str());
        }
        syncFolderOf(target_);
    }
    forget();
    return true;
}

void OutputFile::discard() {
    switch (kind_) {
        case Kind::Closed:
            return;
        case Kind::Creating:
        case Kind::Replacing:
            dropFile(*this);
            ::unlink(temporary_.c_str());
            break;
        case Kind::New:
            if (unfinished_ == UnfinishedNewOutput::Keep) {
                closeFile(*this);
            } else {
                dropFile(*this);
                struct stat info {};
                // Only the file this output created: another one may have taken the name since.
                if (::lstat(target_.c_str(), &info) == 0 && info.st_dev == device_ &&
                    info.st_ino == inode_) {
                    ::unlink(target_.c_str());
                }
            }
            break;
        case Kind::Direct:
            // A reader that stopped reading must not hold up the way out.
            dropFile(*this);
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
    device_ = 0;
    inode_ = 0;
}

}  // namespace quillmar
