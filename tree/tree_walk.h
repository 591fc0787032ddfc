#pragma once
// A walk over a folder tree, depth first, the names of each folder in byte order so that runs
// are repeatable. It yields the regular files its pick takes, one at a time; nothing else of the
// tree is read or followed:
// - a symbolic link inside the tree is passed over, never followed (the root itself may be one);
// - FIFOs, devices and sockets are passed over without being opened;
// - a folder already on the current path (a bind mount that loops back) is not entered again;
// - a folder that cannot be read is handed back with its error, and the walk goes on.
// Each folder is opened relative to its parent's descriptor, never by its path, and never
// through a link, so a link swapped in for a folder during the walk leads nowhere.
//
// Memory: the folders on the current path, each with its own names; never a list of the tree.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmar::tree {

inline constexpr std::string_view ContainerSuffix = ".qm";

// Which regular files a run takes: the plain ones to encrypt, or the containers.
enum class Pick { Plain, Containers };

// Whether a name is one the pick takes ("x.qm" for containers, any other for plain files; ".qm"
// alone names no file of either).
bool picks(Pick pick, std::string_view name);

// What the walk passes over, by kind.
enum class PassedOver : std::size_t {
    Link,          // a symbolic link inside the tree
    Special,       // a FIFO, device or socket
    OtherName,     // a regular file the pick does not take
    Loop,          // a folder already on the current path
    OutputFolder,  // the run's own output folder, inside the tree it reads
    Count
};

struct Found {
    std::string path;       // the root joined with relative: what a message names
    std::string relative;   // below the root, "a/b/x"
    int folder = -1;        // the open folder that holds it, valid until the next step
    std::string name;       // its name in that folder
    struct stat status {};  // of the entry itself, as the folder listed it
    // The permission bits of the folders from the root down to the one that holds it.
    std::vector<mode_t> folderModes;
};

struct Unreadable {
    std::string path;  // the folder, as a message names it
    int code = 0;      // the error number
};

using Step = std::variant<Found, Unreadable>;

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

class TreeWalk {
  public:
    // The root is opened as named, a link followed. A folder with the identity of avoid (the
    // run's output folder inside the tree it reads) is passed over.
    TreeWalk(std::string root, Pick pick, std::optional<FolderIdentity> avoid = std::nullopt);
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // The next file taken, or a folder that could not be read; none at the end.
    std::optional<Step> next();

    std::size_t passedOver(PassedOver kind) const {
        return passed_[static_cast<std::size_t>(kind)];
    }

  private:
    struct Level;
    bool enter(int parent, const std::string& name, const std::string& relative,
               std::optional<Step>& failed);

    std::string root_;
    Pick pick_;
    std::optional<FolderIdentity> avoid_;
    bool started_ = false;
    std::vector<std::unique_ptr<Level>> levels_;
    std::array<std::size_t, static_cast<std::size_t>(PassedOver::Count)> passed_{};
};

// A path joined from a folder and a name below it, without a doubled slash.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace quillmar::tree
