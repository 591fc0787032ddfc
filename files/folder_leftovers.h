#pragma once
// The entries of a run's output folders that look like leftovers of killed runs
// (".NAME.quillmar-XXXXXX"), read once a folder for the whole run instead of once for every
// output: a folder that takes many results is read once, not once for each of them. Each output
// still removes only the leftovers of its own name, and only what is provably one (output_file.h).
// A leftover that appears after its folder was read (another run, killed meanwhile) waits for
// the next run. The jobs of a run side by side share one; past a bound, the folders read longest
// ago are forgotten, and read again if they come back, so that memory stays bounded however
// many folders a run writes to.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quillmar {

class FolderLeftovers {
  public:
    // The names in folder (as a path, "" for the working folder) of a leftover's shape, as the
    // folder held them when the run first asked; none for a folder that cannot be read.
    std::vector<std::string> inFolder(const std::string& folder);

  private:
    struct Folder {
        std::string path;
        std::vector<std::string> names;
    };

    std::mutex mutex_;
    std::deque<Folder> folders_;  // the latest read last
};

}  // namespace quillmar
