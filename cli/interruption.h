#pragma once
// SIGINT, SIGTERM and SIGHUP, caught for the life of this object so that a run can stop where it
// is, remove what it has not finished, and then end by the same signal (exit status 128 + n as
// the shell sees it).
//
// The handler only records the signal. It is installed without SA_RESTART, so a read from a
// pipe or the terminal that is waiting returns at once, and the job's next check() throws.

#include <csignal>

namespace quillmar::cli {

class Interruption {
  public:
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    bool requested() const;
    // Throws Interrupted when a signal has arrived.
    void check() const;
    // Waits until fd has input to read (or its end), and throws Interrupted once a signal has
    // arrived, however shortly before the wait: the signals are let in only inside the wait, so
    // none is lost between a check and a read that would block. For the calling thread only.
    void waitForInput(int fd) const;
    // Puts the signal's default action back and raises it again.
    [[noreturn]] void endBySignal() const;

    // The signals held off on the calling thread while it lives, and so on every thread started
    // meanwhile: helper threads must not take a signal meant to stop this thread's waiting read.
    class HeldOff {
      public:
        HeldOff();
        ~HeldOff();
        HeldOff(const HeldOff&) = delete;
        HeldOff& operator=(const HeldOff&) = delete;

        // The thread's mask from before, which lets the signals in.
        const sigset_t& previous() const { return previous_; }

      private:
        sigset_t previous_{};
    };

  private:
    struct sigaction previous_[3]{};
};

}  // namespace quillmar::cli
