#pragma once
// One file's encrypt, decrypt, check or info job, from opening its input to its message. Each
// returns its exit status and writes its own message; an Interrupted leaves through it, and
// the unfinished output goes as it unwinds.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/job_messages.h"
#include "container/container_operation.h"

namespace quillmar {
class FolderLeftovers;
class FolderSyncs;
}  // namespace quillmar

namespace quillmar::cli {

class Interruption;
class ProgressMeter;

struct JobSettings {
    const Invocation& invocation;
    ContainerKey key;
    const Interruption& interruption;
    FolderSyncs& folders;  // of every output of the run
    // A run over a tree: one line for the whole of it, which each job moves on from where the
    // last left it; none: each job has its own.
    ProgressMeter* treeMeter = nullptr;
    // The leftovers of killed runs, looked for once a folder for the run; none: once an output.
    FolderLeftovers* leftovers = nullptr;
    // The process's umask, read once before the run's threads started.
    std::optional<mode_t> umask;
    // A job run beside others: its messages are kept here for the run to print in the order of
    // its files, and it draws no progress line; none: said at once.
    JobMessages* messages = nullptr;
};

ExitStatus runJob(const JobSettings& settings, const FileJob& job);
ExitStatus runInfo(const FileJob& job, const Interruption& interruption);

// "quillmar-cli: FILE: reason" (or without the file) on standard error.
void report(const std::string& file, const std::string& reason);

// What a job run beside others kept, said now in its order. A line that standard output does
// not take is reported in its place, and its status comes back (Success otherwise).
ExitStatus sayKept(const JobMessages& messages, const Interruption& interruption);

}  // namespace quillmar::cli
