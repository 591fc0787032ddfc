/*
 * Blocks four named signals and those endsTheProgram accepts on the constructing thread, until the
 * destructor puts the earlier mask back.
 */
#include "process/signal_block.h"

#include <pthread.h>

#include <initializer_list>

#include "process/signal_policy.h"

namespace quillmar::process {

sigset_t SignalBlock::handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int n : {SIGINT, SIGTSTP, SIGCONT, SIGWINCH}) {
        sigaddset(&set, n);
    }
    for (int n = 1; n < NSIG; ++n) {
        if (endsTheProgram(n)) {
            sigaddset(&set, n);
        }
    }
    return set;
}

SignalBlock::SignalBlock() {
    const sigset_t held = handledSignals();
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalBlock::~SignalBlock() {
    // Sets the whole saved mask instead of unblocking, so a signal already blocked before stays
    // blocked.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quillmar::process
