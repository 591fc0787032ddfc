#pragma once
// Passwords, keys and plaintext pass through both programs: each makes its memory private as it
// starts.

namespace quillmar::process {

// From now on the process leaves no core dump, and another process of the same user can neither
// attach to it nor read its memory (/proc/PID/mem); only a process with CAP_SYS_PTRACE can.
void keepMemoryPrivate();

}  // namespace quillmar::process
