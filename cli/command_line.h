#pragma once
// What a quillmar-cli command line asks for, checked before any file is touched or any password
// is asked: a fault here is a usage error.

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
};

struct Invocation {
    Command command = Command::Info;
    std::vector<FileJob> jobs;
    PasswordOrigin password;
    bool force = false;
    bool keepBad = false;
    bool sync = false;  // new outputs on disk with their folder before success
    bool quiet = false;
};

struct ShowHelp {};
struct ShowVersion {};

using CommandLine = std::variant<Invocation, ShowHelp, ShowVersion>;

// Throws UsageError.
CommandLine parseCommandLine(std::span<const std::string_view> arguments);

}  // namespace quillmar::cli
