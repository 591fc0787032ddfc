#pragma once
// The exit codes of quillmar-cli, as its manual page lists them. With several files the run
// ends with the highest code any of them gave.

namespace quillmar::cli {

enum class ExitStatus : int {
    Success = 0,
    BadData = 1,    // wrong password, damaged or truncated container, not a container, empty input
    Usage = 2,      // the command line, or no password to be had
    IoFailure = 3,  // a file could not be opened, read, written or put in place
    Refused = 4,    // the output exists (no --force) or is the input itself
    InternalFailure = 70,  // out of memory, or an exception the program does not expect
};

inline ExitStatus worse(ExitStatus a, ExitStatus b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

}  // namespace quillmar::cli
