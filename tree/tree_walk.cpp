#include "tree/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quillmar::tree {

namespace {

// A folder's descriptor, closed with it.
struct FolderFd {
    explicit FolderFd(int opened) : fd(opened) {}
    ~FolderFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int fd;
};

// Every name in the folder but "." and "..", in byte order (std::string compares its bytes as
// unsigned). 0, or the error number.
int listNames(int fd, std::vector<std::string>& names) {
    // The stream takes a descriptor of its own: the folder's stays open for the walk below it.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return errno;
    }
    DIR* folder = ::fdopendir(own);
    if (folder == nullptr) {
        const int code = errno;
        ::close(own);
        return code;
    }
    int code = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            code = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return code;
}

}  // namespace

struct TreeWalk::Level {
    explicit Level(int opened) : folder(opened) {}
    FolderFd folder;
    FolderIdentity identity;
    mode_t mode = 0;
    std::string relative;  // "" at the root
    std::vector<std::string> names;
    std::size_t index = 0;
};

bool picks(Pick pick, std::string_view name) {
    const bool container = name.ends_with(ContainerSuffix) && name.size() > ContainerSuffix.size();
    if (pick == Pick::Containers) {
        return container;
    }
    return !name.ends_with(ContainerSuffix);
}

std::string joinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) {
        return std::string(name);
    }
    if (name.empty()) {
        return std::string(folder);
    }
    std::string path(folder);
    if (!path.ends_with('/')) {
        path += '/';
    }
    path += name;
    return path;
}

TreeWalk::TreeWalk(std::string root, Pick pick, std::optional<FolderIdentity> avoid)
    : root_(std::move(root)), pick_(pick), avoid_(avoid) {}

TreeWalk::~TreeWalk() = default;

// Opens the folder below parent (or the root, by its name, when parent is AT_FDCWD and relative
// is empty) and puts it on the path. False when it was passed over or could not be read, with
// the failure in failed.
bool TreeWalk::enter(int parent, const std::string& name, const std::string& relative,
                     std::optional<Step>& failed) {
    const bool root = relative.empty();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW);
    auto level = std::make_unique<Level>(::openat(parent, name.c_str(), flags));
    const std::string path = joinPath(root_, relative);
    if (level->folder.fd < 0) {
        // Swapped for a link or a file since it was listed: passed over as a link would be.
        if (!root && (errno == ELOOP || errno == ENOTDIR)) {
            ++passed_[static_cast<std::size_t>(PassedOver::Link)];
            return false;
        }
        failed = Unreadable{path, errno};
        return false;
    }
    struct stat status {};
    if (::fstat(level->folder.fd, &status) != 0) {
        failed = Unreadable{path, errno};
        return false;
    }
    level->identity = {status.st_dev, status.st_ino};
    const auto same = [&](const FolderIdentity& other) {
        return other.device == status.st_dev && other.inode == status.st_ino;
    };
    const bool onPath = std::any_of(levels_.begin(), levels_.end(),
                                    [&](const auto& l) { return same(l->identity); });
    if (onPath) {
        ++passed_[static_cast<std::size_t>(PassedOver::Loop)];
        return false;
    }
    if (avoid_ && same(*avoid_)) {
        ++passed_[static_cast<std::size_t>(PassedOver::OutputFolder)];
        return false;
    }
    if (const int code = listNames(level->folder.fd, level->names); code != 0) {
        failed = Unreadable{path, code};
        return false;
    }
    level->mode = status.st_mode & 07777;
    level->relative = relative;
    levels_.push_back(std::move(level));
    return true;
}

std::optional<Step> TreeWalk::next() {
    std::optional<Step> failed;
    if (!started_) {
        started_ = true;
        if (!enter(AT_FDCWD, root_, {}, failed)) {
            return failed;
        }
    }
    while (!levels_.empty()) {
        Level& top = *levels_.back();
        if (top.index == top.names.size()) {
            levels_.pop_back();
            continue;
        }
        const std::string& name = top.names[top.index++];
        const std::string relative = joinPath(top.relative, name);
        struct stat status {};
        if (::fstatat(top.folder.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;  // gone since the folder was listed
            }
            // A folder that can be listed but not searched: said once for the folder.
            Unreadable unreadable{joinPath(root_, top.relative), errno};
            levels_.pop_back();
            return unreadable;
        }
        if (S_ISLNK(status.st_mode)) {
            ++passed_[static_cast<std::size_t>(PassedOver::Link)];
        } else if (S_ISDIR(status.st_mode)) {
            if (!enter(top.folder.fd, name, relative, failed) && failed) {
                return failed;
            }
        } else if (!S_ISREG(status.st_mode)) {
            ++passed_[static_cast<std::size_t>(PassedOver::Special)];
        } else if (!picks(pick_, name)) {
            ++passed_[static_cast<std::size_t>(PassedOver::OtherName)];
        } else {
            Found found;
            found.path = joinPath(root_, relative);
            found.relative = relative;
            found.folder = top.folder.fd;
            found.name = name;
            found.status = status;
            for (const auto& level : levels_) {
                found.folderModes.push_back(level->mode);
            }
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace quillmar::tree
