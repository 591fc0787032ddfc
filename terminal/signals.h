#pragma once
// The signals the console answers, and the pipes through which they wake a wait.

#include <csignal>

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

// Installs the handlers (again, after a test changed them). Handled:
// - SIGINT: a break request; SIGTSTP, SIGCONT, SIGWINCH: suspend, resume, resize.
// - Every signal whose default ends the process (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
//   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals): a
//   termination request; the program restores the terminal, closes the files and then ends by
//   the same signal (dieBySignal).
// - The crash signals: the terminal restored in the handler, then the signal re-raised.
// Ignored: SIGPIPE and SIGXFSZ, so that a write past a pipe's end or the file-size limit fails
// and is reported instead of killing the program silently.
void installSignalHandlers();

// Stops the process as SIGTSTP does by default and returns when it is continued.
void stopProcess();
// Ends the process by this signal's default action.
[[noreturn]] void dieBySignal(int signalNumber);

}  // namespace quillmar
