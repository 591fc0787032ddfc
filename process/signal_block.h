#pragma once
// The signals the policy hands to the program (break, termination, suspend, resume, resize),
// held off on the calling thread while this lives, and so on every thread started meanwhile.
// Helper threads are started under one: a handled signal then reaches only the thread that acts
// on it, and it is that thread's waiting call that the signal cuts short.

#include <csignal>

namespace quillmar::process {

class SignalBlock {
  public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

    // The thread's mask from before, which lets the signals in (for ppoll and the like).
    const sigset_t& previous() const { return previous_; }

    // The signals it holds off.
    static sigset_t handledSignals();

  private:
    sigset_t previous_{};
};

}  // namespace quillmar::process
