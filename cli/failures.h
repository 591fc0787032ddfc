#pragma once
// The ways one file's job ends early. Each carries what the message names: the file concerned
// and the reason, in words for the user.

#include <stdexcept>
#include <string>

#include "cli/exit_status.h"

namespace quillmar::cli {

struct FileFailure {
    ExitStatus status;
    std::string file;
    std::string reason;
};

// The command line cannot be run; nothing has been read or written.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A termination signal arrived; unwinding removes what is unfinished, then the signal is raised
// again so that the caller sees it.
struct Interrupted {};

// The system's words for an error number, after what was being done: "cannot read: Is a
// directory".
std::string systemReason(const char* what, int error);

}  // namespace quillmar::cli
