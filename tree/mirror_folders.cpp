#include "tree/mirror_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tree/tree_walk.h"

namespace quillmar::tree {

namespace {

constexpr mode_t OwnerMayWrite = S_IRWXU;

// The folder name below parent, made when missing, opened never through a link; -1 with errno.
int openOrMake(int parent, const std::string& name, mode_t mode, bool followLink) {
    if (::mkdirat(parent, name.c_str(), (mode & 07777) | OwnerMayWrite) != 0 && errno != EEXIST) {
        return -1;
    }
    return ::openat(parent, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

}  // namespace

std::optional<MirrorFailure> MirrorFolders::make(std::string_view relativeFolder,
                                                 std::span<const mode_t> modes) {
    if (last_ && *last_ == relativeFolder) {
        return std::nullopt;
    }
    const auto modeAt = [&](std::size_t i) { return i < modes.size() ? modes[i] : 0755; };
    // The output folder itself is named by the user, who may name it through a link.
    int fd = openOrMake(AT_FDCWD, top_, modeAt(0), true);
    if (fd < 0) {
        return MirrorFailure{top_, errno};
    }
    std::string path = top_;
    std::size_t depth = 1;
    for (std::size_t start = 0; start < relativeFolder.size(); ++depth) {
        std::size_t end = relativeFolder.find('/', start);
        if (end == std::string_view::npos) {
            end = relativeFolder.size();
        }
        const std::string name(relativeFolder.substr(start, end - start));
        start = end + 1;
        path = joinPath(path, name);
        const int below = openOrMake(fd, name, modeAt(depth), false);
        const int code = errno;
        ::close(fd);
        if (below < 0) {
            return MirrorFailure{path, code};
        }
        fd = below;
    }
    ::close(fd);
    last_ = std::string(relativeFolder);
    return std::nullopt;
}

}  // namespace quillmar::tree
