#include "files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "failure/io_failure.h"
#include "files/folder_leftovers.h"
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
// The permission bits of a file beside the name until commit puts the result's own on it.
constexpr mode_t BesideMode = 0600;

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

// The prefix of every file beside the target: ".NAME.quillmar-" before the six letters. The
// program's name in it keeps another program's temporary files (mktemp .NAME.XXXXXX) apart.
std::string besidePrefix(const std::string& target) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
    std::string prefix(1, '.');
    prefix += baseOf(target).substr(0, MaxBaseInTemporaryName);
    prefix += '.';
    prefix += UnfinishedNameMark;
    return prefix;
}

// Marks a new file beside the name as this program's unfinished output. A file system without
// extended attributes leaves the name, the owner, the mode and the lock to tell.
void markUnfinished(int fd) {
    const char yes = '1';
    (void)::fsetxattr(fd, UnfinishedAttribute, &yes, 1, 0);
}

// Whether the open file carries the mark, or the file system keeps no attributes to carry it.
bool markedUnfinished(int fd) {
    if (::fgetxattr(fd, UnfinishedAttribute, nullptr, 0) >= 0) {
        return true;
    }
    return errno == ENOTSUP;
}

// In a folder with the sticky bit, what belongs to another user is not this user's to take.
// A plain file that is replaced is refused unless it or the folder is this user's, as the
// folder refuses its removal. Anything written through or followed (a FIFO or a device takes
// the result as it comes, a link leads it elsewhere) is refused unless it is this user's or the
// folder owner's, as the system's own rules (fs.protected_fifos, fs.protected_symlinks) would
// refuse it were they switched on.
bool othersInStickyFolder(const std::string& path, uid_t owner, bool replaced) {
    struct stat folder {};
    if (owner == ::geteuid() || ::stat(folderName(folderOf(path)), &folder) != 0 ||
        !(folder.st_mode & S_ISVTX)) {
        return false;
    }
    return replaced ? folder.st_uid != ::geteuid() : owner != folder.st_uid;
}

// A pipe, a socket or an inode of the kernel's own (an eventfd) that this program opened itself
// (close-on-exec; what it was given at its start is not) and was not given: writing into it
// would wait for the program to read it. A pipe it was given (/dev/stdout, a process
// substitution's /dev/fd/63) is a fair output.
struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDirectory = std::unique_ptr<DIR, DirectoryCloser>;

bool ownDescriptor(const struct stat& file) {
    if (S_ISREG(file.st_mode) || S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode) ||
        S_ISDIR(file.st_mode)) {
        return false;
    }
    const OpenDirectory dir(::opendir("/proc/self/fd"));
    if (!dir) {
        return false;
    }
    bool own = false;
    bool given = false;
    while (const dirent* e = ::readdir(dir.get())) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        struct stat open {};
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir.get()) ||
            ::fstat(static_cast<int>(fd), &open) != 0 || open.st_dev != file.st_dev ||
            open.st_ino != file.st_ino) {
            continue;
        }
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        ((flags >= 0 && (flags & FD_CLOEXEC)) ? own : given) = true;
    }
    return own && !given;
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

// The permission bits a file created with this mode gets under the process's umask, as the
// owner read it, or as it is now.
mode_t withinUmask(mode_t mode, std::optional<mode_t> known) {
    if (known) {
        return mode & ~*known;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

// A new file in the folder, 0600 and locked before any other process can see it: a file
// created without a name, locked, then given one. Where the file system cannot do that, a named
// file locked at once. Marked as this program's unfinished output either way, and noted for the
// crash handler (slot) before it has its name, so that a crash never misses it.
Descriptor createLockedBeside(const std::string& target, std::string& path, int& slot) {
    const std::string folder = folderOf(target);
    const std::string prefix = folder + besidePrefix(target);
    const process::UnfinishedCreation creating;
    if (!creating.allowed()) {
        errno = ECANCELED;  // the process is ending by a crash
        return Descriptor();
    }
    // A name of its own, noted first; given up again when it cannot be made.
    const auto named = [&](const auto& make) {
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            path = prefix + randomLetters();
            slot = process::noteUnfinishedFile(path.c_str());
            if (make()) {
                return true;
            }
            const int code = errno;
            process::forgetUnfinishedFile(slot);
            slot = -1;
            errno = code;
            if (code != EEXIST) {
                break;
            }
        }
        return false;
    };
    Descriptor unnamed(::open(folderName(folder), O_TMPFILE | O_WRONLY | O_CLOEXEC, BesideMode));
    if (unnamed) {
        (void)::flock(unnamed.get(), LOCK_EX);
        markUnfinished(unnamed.get());
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
        if (named([&] {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(),
                                AT_SYMLINK_FOLLOW) == 0;
            })) {
            return unnamed;
        }
    }
    Descriptor created;
    if (named([&] {
            created.reset(
                ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, BesideMode));
            return static_cast<bool>(created);
        })) {
        (void)::flock(created.get(), LOCK_EX);
        markUnfinished(created.get());
    }
    return created;
}

}  // namespace

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::adopt(Descriptor fd) {
    file_ = ByteFile::adoptForWriting(std::move(fd), target_, bufferBytes_);
}

FileOutcome OutputFile::open(std::string_view outputName, mode_t newFileMode,
                             UnfinishedNewOutput unfinished) {
    return openSteps(outputName, newFileMode, unfinished);
}

FileOutcome OutputFile::openSteps(std::string_view outputName, mode_t newFileMode,
                                  UnfinishedNewOutput unfinished) {
    discard();
    removed_.clear();
    refusedAtName_ = false;
    const std::string name(outputName);
    file_ = ByteFile();
    unfinished_ = unfinished;
    newMode_ = newFileMode & 0666;
    target_ = name;
    for (int attempt = 0; attempt < CreationAttempts; ++attempt) {
        struct stat entry {};
        if (::lstat(name.c_str(), &entry) == 0) {
            return openExisting(entry);
        }
        if (errno != ENOENT) {
            return failed(errno);
        }
        if (const auto opened = openNewName()) {
            return *opened;
        }
        // A file took the name between the look and the creation: looked at again.
    }
    return failed(EEXIST);
}

FileOutcome OutputFile::failed(int code) {
    return {code};
}

FileOutcome OutputFile::refused(int code) {
    refusedAtName_ = true;
    return failed(code);
}

std::optional<FileOutcome> OutputFile::openNewName() {
    removeLeftovers();
    if (unfinished_ == UnfinishedNewOutput::Remove) {
        if (const FileOutcome beside = openBeside(); !beside) {
            return beside;
        }
        kind_ = Kind::Creating;
        return FileOutcome{};
    }
    Descriptor fd(
        ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, newMode_));
    if (!fd && errno == EEXIST) {
        return std::nullopt;
    }
    if (!fd) {
        return failed(errno);
    }
    adopt(std::move(fd));
    kind_ = Kind::New;
    return FileOutcome{};
}

FileOutcome OutputFile::refusedBeforeOpening(const struct stat& entry, const struct stat* led) {
    if (S_ISDIR(entry.st_mode)) {
        return failed(EISDIR);
    }
    // A plain file is looked at once it is open, where it cannot change meanwhile.
    if (!S_ISREG(entry.st_mode) && othersInStickyFolder(target_, entry.st_uid, false)) {
        return refused(S_ISLNK(entry.st_mode) ? EACCES : EPERM);
    }
    if (led != nullptr && S_ISLNK(entry.st_mode) && !S_ISREG(led->st_mode)) {
        // What a link leads to, before it is opened: a FIFO's opening would already wait for
        // its reader.
        char* const real = ::realpath(target_.c_str(), nullptr);
        const bool others = real != nullptr && othersInStickyFolder(real, led->st_uid, false);
        std::free(real);
        if (others) {
            return refused(EPERM);
        }
    }
    if (led != nullptr && ownDescriptor(*led)) {
        return refused(OwnDescriptor);
    }
    return {};
}

FileOutcome OutputFile::openExisting(const struct stat& entry) {
    struct stat led {};
    const bool existed = ::stat(target_.c_str(), &led) == 0;
    if (const FileOutcome allowed = refusedBeforeOpening(entry, existed ? &led : nullptr);
        !allowed) {
        return allowed;
    }
    // The system follows the links, with its own rules for links and files in shared folders.
    // The creation flag is what makes those rules apply to an existing file; it creates one
    // only at the end of a link that leads to nothing yet.
    Descriptor fd(::open(target_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) {
        refusedAtName_ = errno == EACCES || errno == EPERM || errno == ELOOP;
        return failed(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return failed(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        adopt(std::move(fd));
        kind_ = Kind::Direct;
        return {};
    }
    if (S_ISLNK(entry.st_mode) && !openedPath(fd.get(), target_)) {
        return failed(ELOOP);
    }
    if (!existed) {
        return openAtLinksEnd(std::move(fd), info);
    }
    fd.reset();
    if (othersInStickyFolder(target_, info.st_uid, true)) {
        return refused(EPERM);
    }
    replacedOwner_ = info.st_uid;
    replacedGroup_ = info.st_gid;
    replacedMode_ = info.st_mode & KeptModeBits;
    removeLeftovers();
    if (const FileOutcome beside = openBeside(); !beside) {
        return beside;
    }
    kind_ = Kind::Replacing;
    return {};
}

FileOutcome OutputFile::openAtLinksEnd(Descriptor created, const struct stat& info) {
    // Created at the end of a link: written there, or beside it and put there at commit.
    if (unfinished_ == UnfinishedNewOutput::Keep) {
        (void)::fchmod(created.get(), withinUmask(newMode_, umask_));
        adopt(std::move(created));
        kind_ = Kind::New;
        return {};
    }
    created.reset();
    placeholder_ = true;
    placeholderDevice_ = info.st_dev;
    placeholderInode_ = info.st_ino;
    removeLeftovers();
    kind_ = Kind::Creating;
    if (const FileOutcome beside = openBeside(); !beside) {
        discard();
        return beside;
    }
    return {};
}

FileOutcome OutputFile::openBeside() {
    std::string path;
    // A crash ends the process without unwinding: its handler removes this file.
    Descriptor fd = createLockedBeside(target_, path, unfinishedSlot_);
    if (!fd) {
        return failed(errno);
    }
    temporary_ = std::move(path);
    adopt(std::move(fd));
    return {};
}

void OutputFile::removeLeftovers() {
    const std::string folder = folderOf(target_);
    const std::string prefix = besidePrefix(target_);
    if (leftovers_ != nullptr) {
        // The folder is opened only when the run's reading of it found a leftover of this name.
        Descriptor dirFd;
        for (const std::string& entry : leftovers_->inFolder(folder)) {
            if (!isBesideName(entry, prefix)) {
                continue;
            }
            if (!dirFd) {
                dirFd.reset(::open(folderName(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!dirFd) {
                    return;
                }
            }
            removeIfLeftover(dirFd.get(), folder, entry);
        }
        return;
    }
    const OpenDirectory dir(::opendir(folderName(folder)));
    if (!dir) {
        return;
    }
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string entry = e->d_name;
        if (isBesideName(entry, prefix)) {
            removeIfLeftover(::dirfd(dir.get()), folder, entry);
        }
    }
}

void OutputFile::removeIfLeftover(int dirFd, const std::string& folder, const std::string& entry) {
    // Only what is provably this program's own: its name, its owner, its mode, its mark.
    struct stat named {};
    if (::fstatat(dirFd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_uid != ::geteuid() ||
        (named.st_mode & 07777) != BesideMode || named.st_nlink != 1) {
        return;
    }
    const Descriptor fd(
        ::openat(dirFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return;
    }
    struct stat opened {};
    // Unlocked: no live process writes it. Still the file looked at, and still named so.
    if (markedUnfinished(fd.get()) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstat(fd.get(), &opened) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino && ::unlinkat(dirFd, entry.c_str(), 0) == 0) {
        removed_.push_back(folder + entry);
    }
}

FileOutcome OutputFile::commit() {
    return commitSteps();
}

FileOutcome OutputFile::commitSteps() {
    if (kind_ == Kind::Closed) {
        return {};
    }
    if (const FileOutcome flushed = file_.flush(); !flushed) {
        return failed(flushed.code);
    }
    const int fd = file_.descriptor();
    const bool sync = kind_ == Kind::Replacing || (syncEvery_ && kind_ != Kind::Direct);
    putModeOn(fd);
    if (const FileOutcome synced = syncData(fd, sync); !synced) {
        return synced;
    }
    // The lock stays until the file has its name: a file beside the name that nobody holds
    // locked is a killed run's leftover to the next run of that name, which would remove it
    // between the close and the rename. A second descriptor keeps the same lock.
    const Descriptor lockHeld(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1);
    if (const FileOutcome closed = file_.close(); !closed) {
        return failed(closed.code);
    }
    if (const FileOutcome named = takeName(); !named) {
        return named;
    }
    // The result is in place: from here on nothing can fail it.
    syncFolder(sync);
    return {};
}

void OutputFile::putModeOn(int fd) {
    if (fd < 0) {
        return;
    }
    if (kind_ == Kind::Replacing) {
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
    if (kind_ == Kind::Creating) {
        (void)::fchmod(fd, withinUmask(newMode_, umask_));
    }
    if (!temporary_.empty()) {
        // The result is no unfinished output: it goes under the name unmarked.
        (void)::fremovexattr(fd, UnfinishedAttribute);
    }
}

FileOutcome OutputFile::syncData(int fd, bool sync) {
    // The old contents go only once the new ones are safely on disk.
    if (sync && fd >= 0 && ::fsync(fd) != 0) {
        return failed(storeFailureCode(errno));
    }
    return {};
}

FileOutcome OutputFile::takeName() {
    if (kind_ == Kind::Replacing || (kind_ == Kind::Creating && placeholder_)) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            return failed(errno);
        }
    }
    if (kind_ != Kind::Creating || placeholder_ ||
        ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) ==
            0) {
        return {};
    }
    // Never over another file: one that took the name meanwhile stays, and this result is
    // refused as the creation would have been, unless the owner asked for it to be replaced.
    // File systems without the no-replace rename take a hard link instead.
    if (errno == EEXIST && replaceRacing_) {
        return ::rename(temporary_.c_str(), target_.c_str()) == 0 ? FileOutcome{} : failed(errno);
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return failed(errno);
    }
    if (::link(temporary_.c_str(), target_.c_str()) != 0) {
        return failed(errno);
    }
    ::unlink(temporary_.c_str());
    return {};
}

void OutputFile::syncFolder(bool sync) {
    const bool due = sync || kind_ == Kind::Creating;
    forget();
    if (!due) {
        return;
    }
    const std::string folder = folderName(folderOf(target_));
    if (folders_ != nullptr) {
        folders_->add(folder);
    } else {
        FolderSyncs now;
        now.add(folder);
        (void)now.syncAll();
    }
}

FileOutcome OutputFile::commitBeside(std::string_view suffix) {
    if (kind_ != Kind::Replacing) {
        return commit();
    }
    const std::string original = target_;
    const bool replaceRacing = replaceRacing_;
    replaceRacing_ = false;
    kind_ = Kind::Creating;
    FileOutcome done{EEXIST};
    // The names never run out: each one refused is a file that is there, and they are finite.
    for (unsigned long n = 1; done.code == EEXIST; ++n) {
        target_ = original;
        target_ += suffix;
        if (n > 1) {
            target_ += '.';
            target_ += std::to_string(n);
        }
        done = commit();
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
            file_.drop();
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
            (void)file_.close();
            break;
        case Kind::Direct:
            // A reader that stopped reading must not hold up the way out.
            file_.drop();
            break;
    }
    forget();
}

void OutputFile::forget() {
    if (!temporary_.empty()) {
        process::forgetUnfinishedFile(unfinishedSlot_);
        unfinishedSlot_ = -1;
    }
    kind_ = Kind::Closed;
    temporary_.clear();
    placeholder_ = false;
    placeholderDevice_ = 0;
    placeholderInode_ = 0;
}

}  // namespace quillmar
