#pragma once
// quillmar-cli -r: every FILE that is a folder is walked and each file its command takes becomes
// one job, its output beside it or below -o DIR at the same place; a FILE that is not a folder is
// one job as without -r. A file smaller than a worker's share of the pool is done side by side
// with others on threads of the run (parallel_jobs.h), a larger one alone over the pool; what
// each says comes in the walk's order. One line sums the run up at its end. A signal ends the
// run (Interrupted); the files finished stay complete, those in progress leave nothing.

#include <string>

#include "cli/exit_status.h"
#include "cli/file_jobs.h"

namespace quillmar::cli {

ExitStatus runTrees(JobSettings settings);

// -n: whether a result already stands at the name (of any kind, a link included).
bool outputExists(const std::string& name);

}  // namespace quillmar::cli
