#pragma once

namespace quillmar::cli {

// The whole run of quillmar-cli; returns its exit code or ends by a termination signal.
int runCli(int argc, char** argv);

}  // namespace quillmar::cli
