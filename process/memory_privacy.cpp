#include "process/memory_privacy.h"

#include <sys/prctl.h>

namespace quillmar::process {

void keepMemoryPrivate() {
    // Not dumpable also makes /proc/PID/mem and ptrace need CAP_SYS_PTRACE. A refusal (never seen
    // on Linux) leaves the secret buffers out of any dump all the same.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace quillmar::process
