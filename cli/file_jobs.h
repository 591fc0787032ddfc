#pragma once
// One file's encrypt, decrypt, check or info job, from opening its input to its message. Each
// returns its exit status and writes its own message; an Interrupted leaves through it, and
// the unfinished output goes as it unwinds.

#include <cstdint>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "container/container_operation.h"

namespace quillmar {
class FolderSyncs;
}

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
};

ExitStatus runJob(const JobSettings& settings, const FileJob& job);
ExitStatus runInfo(const FileJob& job, const Interruption& interruption);

// "quillmar-cli: FILE: reason" (or without the file) on standard error.
void report(const std::string& file, const std::string& reason);

}  // namespace quillmar::cli
