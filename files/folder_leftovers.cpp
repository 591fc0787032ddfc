#include "files/folder_leftovers.h"

#include <dirent.h>

#include <memory>
#include <string_view>

#include "files/output_file.h"

namespace quillmar {

namespace {

// Folders remembered at most: as many as a run keeps open for their syncs.
constexpr std::size_t MaxFolders = 64;
// The letters that make a name beside the target its own.
constexpr std::size_t NameLetterCount = 6;

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// ".NAME.quillmar-" and six characters; output_file.cpp tells the rest.
bool leftoverShaped(std::string_view entry) {
    const std::size_t tail = UnfinishedNameMark.size() + NameLetterCount;
    return entry.size() > tail + 2 && entry.front() == '.' &&
           entry.substr(entry.size() - tail, UnfinishedNameMark.size()) == UnfinishedNameMark &&
           entry[entry.size() - tail - 1] == '.';
}

std::vector<std::string> read(const std::string& folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirectoryCloser> dir(
        ::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) {
        return names;
    }
    while (const dirent* e = ::readdir(dir.get())) {
        if (leftoverShaped(e->d_name)) {
            names.emplace_back(e->d_name);
        }
    }
    return names;
}

}  // namespace

std::vector<std::string> FolderLeftovers::inFolder(const std::string& folder) {
    const std::lock_guard lock(mutex_);
    for (const Folder& known : folders_) {
        if (known.path == folder) {
            return known.names;
        }
    }
    // Read under the lock, once however many jobs ask at once. A file this run is writing may
    // be among what is read (a folder forgotten and read again), but it is locked while it is
    // written, and never taken for a leftover.
    std::vector<std::string> names = read(folder);
    if (folders_.size() >= MaxFolders) {
        folders_.pop_front();
    }
    folders_.push_back({folder, names});
    return names;
}

}  // namespace quillmar
