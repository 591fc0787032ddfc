#pragma once
// What a quillmar-cli command line asks for, checked before any file is touched or any password
// is asked: a fault here is a usage error.

#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmar::cli {

enum class Command { Encrypt, Decrypt, Check, Info };

// "-" as an input or output name: standard input or output.
inline constexpr std::string_view StandardStream = "-";
inline constexpr std::string_view ContainerSuffix = ".qm";

struct PasswordOrigin {
    enum class Kind { Terminal, Descriptor, File } kind = Kind::Terminal;
    int fd = -1;
    std::string path;
};

// One input and where its result goes; output is empty for check and info.
struct FileJob {
    std::string input;
    std::string output;
    // A file found in a tree: the entry the walk saw, which the input opened must be (never a
    // link or another file swapped in since).
    const struct stat* expected = nullptr;
};

struct Invocation {
    Command command = Command::Info;
    std::vector<FileJob> jobs;
    PasswordOrigin password;
    bool force = false;
    bool keepBad = false;
    bool sync = false;  // new outputs on disk with their folder before success
    bool quiet = false;
    // -r: a FILE that is a folder is walked; each output is found at run time, beside its input
    // or below outputFolder (-o DIR).
    bool recursive = false;
    std::string outputFolder;
    bool noClobber = false;  // -n: an existing output is passed over, quietly
};

struct ShowHelp {};
struct ShowVersion {};

using CommandLine = std::variant<Invocation, ShowHelp, ShowVersion>;

// Throws UsageError.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

}  // namespace quillmar::cli
