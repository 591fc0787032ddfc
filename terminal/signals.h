#pragma once
// The signals the console answers, and the pipes through which they wake a wait.

#include <csignal>

#include "process/signal_policy.h"

namespace quillmar {

// A non-blocking, close-on-exec pipe that a signal handler makes readable by writing one byte.
class SignalPipe {
  public:
    SignalPipe();
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    int readFd() const { return fds_[0]; }
    int writeFd() const { return fds_[1]; }
    // Reads away every byte written so far.
    void drain() const;
    // Makes the read end readable (async-signal-safe).
    static void notify(int writeFd);

  private:
    int fds_[2] = {-1, -1};
};

// The console's signals: the process's policy with suspend, resume and resize (installed
// again after a test changed them).
void installSignalHandlers();

using process::dieBySignal;
using process::stopProcess;

}  // namespace quillmar
