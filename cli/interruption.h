#pragma once
// The process's signal policy (process/signal_policy.h) for the life of this object, so that a
// run can stop where it is, remove what it has not finished, and then end by the same signal
// (exit status 128 + n as the shell sees it). For this program a break (SIGINT) ends the run as
// a termination does.
//
// The handlers only record the signal. They are installed without SA_RESTART, so a read from a
// pipe or the terminal that is waiting returns at once, and the job's next check() throws.

#include "process/signal_policy.h"

namespace quillmar {
class FolderSyncs;
}

namespace quillmar::cli {

class Interruption {
  public:
    Interruption();
    // The run's folders that took new names are synced before it ends by a signal: the results
    // already in place are as safe as had it ended of itself.
    explicit Interruption(FolderSyncs& folders);
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    bool requested() const;
    // Throws Interrupted when a signal has arrived.
    void check() const;
    // Waits until fd has input to read (or its end), and throws Interrupted once a signal has
    // arrived, however shortly before the wait: the signals are let in only inside the wait, so
    // none is lost between a check and a read that would block. False, with nothing to read yet,
    // when a stop at a prompt waits to be taken (process::QuietPrompt). For the calling thread
    // only.
    [[nodiscard]] bool waitForInput(int fd) const;
    // Puts the signal's default action back and raises it again. Called by the program itself,
    // never in a handler, in one place: at the top, once everything has unwound.
    [[noreturn]] void endBySignal() const;

  private:
    process::SignalPolicyScope policy_{process::SignalUse::Plain};
    FolderSyncs* folders_ = nullptr;
};

}  // namespace quillmar::cli
