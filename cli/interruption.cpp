#include "cli/interruption.h"

#include <poll.h>

#include <cerrno>

#include "cli/failures.h"
#include "files/folder_syncs.h"
#include "process/signal_block.h"
#include "process/signal_policy.h"

namespace quillmar::cli {

Interruption::Interruption() = default;

Interruption::Interruption(FolderSyncs& folders) : folders_(&folders) {}

Interruption::~Interruption() = default;

bool Interruption::requested() const {
    return process::signalState.firstEnding != 0;
}

void Interruption::check() const {
    if (requested()) {
        throw Interrupted{};
    }
}

bool Interruption::waitForInput(int fd) const {
    {
        const process::SignalBlock held;
        if (!requested() && !process::QuietPrompt::stopPending()) {
            pollfd wait{fd, POLLIN, 0};
            // A signal held meanwhile is taken here and ends the wait with EINTR.
            while (::ppoll(&wait, 1, nullptr, &held.previous()) < 0 && errno == EINTR &&
                   !requested() && !process::QuietPrompt::stopPending()) {
            }
        }
    }
    check();
    return !process::QuietPrompt::stopPending();
}

void Interruption::endBySignal() const {
    if (folders_ != nullptr) {
        // Nothing is left to report a failure to: the run ends by the signal either way.
        (void)folders_->syncAll();
    }
    const int signal = process::signalState.firstEnding;
    process::dieBySignal(signal != 0 ? signal : SIGTERM);
}

}  // namespace quillmar::cli
