#pragma once
// The folders a run writes its results into below an output folder, made as the results need
// them: "a/b" below OUT makes OUT/a and OUT/a/b (and OUT itself), each new folder with the
// permission bits of the folder it mirrors, within the umask. The owner may always write into
// and search a folder made here, or a read-only source (a CD's folders are r-x) could not be
// mirrored at all. Each step is opened relative to the last and never through a link: a link at
// a folder's name is refused, not followed.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::tree {

struct MirrorFailure {
    std::string path;  // the folder that could not be made or opened
    int code = 0;      // the error number
};

class MirrorFolders {
  public:
    explicit MirrorFolders(std::string top) : top_(std::move(top)) {}

    // Makes top/relativeFolder and the folders on the way. modes: of the source folders, the
    // tree's root first, one for top and one more for each name of relativeFolder.
    std::optional<MirrorFailure> make(std::string_view relativeFolder,
                                      std::span<const mode_t> modes);

  private:
    std::string top_;
    std::optional<std::string> last_;  // the folder the last call made, made again for nothing
};

}  // namespace quillmar::tree
