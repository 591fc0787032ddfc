#pragma once
// An output measured against its input, the same for both programs: it is never the input
// itself, by any name, and a new one may be read by no one the input could not be read by.

#include <sys/stat.h>

#include <string>

namespace quillmar {

// Whether two looked-at files are one.
[[nodiscard]] bool sameFile(const struct stat& a, const struct stat& b);

// True when both names lead to one existing file (a link, another path, another letter case on
// a file system that ignores case).
[[nodiscard]] bool namesSameFile(const std::string& first, const std::string& second);

// A new output's mode: a plain file's read and write bits, and for an input that is not one (a
// pipe, a terminal) those of any new file, 0666; either within the umask once created.
[[nodiscard]] mode_t newOutputMode(const struct stat& input);

}  // namespace quillmar
