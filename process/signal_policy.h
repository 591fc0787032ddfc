#pragma once
// The one signal policy of both programs. Handled, without SA_RESTART so that a call that waits
// returns to let its caller look:
// - SIGINT: a break request (the menu's break; the command line program's interruption);
// - every signal whose default ends the process (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
//   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals): a
//   termination request, acted on by the program's top, which removes the unfinished output,
//   gives the terminal back and then ends by the same signal (dieBySignal);
// - the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS): the handler
//   itself removes the unfinished file beside the output's name and puts the terminal's modes
//   back, then the signal takes its course;
// - with a console, SIGTSTP, SIGCONT and SIGWINCH as well: suspend, resume, resize.
// Ignored: SIGPIPE and SIGXFSZ, so that a write past a pipe's end or past the file-size limit is
// a failed write with its message instead of a silent death. A break or termination signal that
// whoever started the program ignored (nohup, a background job) stays ignored.
//
// The handlers reach only the state below: the flags, a wake pipe, and what a crash must undo.

#include <limits.h>
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <csignal>

namespace quillmar::process {

struct SignalState {
    volatile std::sig_atomic_t interrupted = 0;  // SIGINT
    volatile std::sig_atomic_t terminating = 0;  // the first signal that ends the program
    volatile std::sig_atomic_t firstEnding = 0;  // the first of SIGINT and those
    volatile std::sig_atomic_t suspending = 0;   // SIGTSTP
    volatile std::sig_atomic_t continued = 0;    // SIGCONT
    volatile std::sig_atomic_t resized = 0;      // SIGWINCH

    // Made readable by every handled signal (one byte written); -1 for none.
    volatile std::sig_atomic_t wakeFd = -1;

    // For the crash handler: a terminal whose modes were changed (-1 for none), the modes it had
    // before, and a terminal the screen is drawn on (-1 for none).
    volatile std::sig_atomic_t rawFd = -1;
    termios savedModes{};
    volatile std::sig_atomic_t screenFd = -1;
    // The cursor shape (DECSCUSR 0 to 6) the screen's terminal had before the program changed it.
    volatile std::sig_atomic_t cursorShape = 0;

    // The unfinished files beside outputs' names, removed by the crash handler: one a file being
    // written, and a run writes several side by side. A slot's state says whether its path may
    // be read: the handler reads only a whole one.
    struct UnfinishedFile {
        std::atomic<int> state{0};  // free, being named, or named (signal_policy.cpp)
        char path[PATH_MAX] = {};
    };
    static constexpr int UnfinishedSlotCount = 64;
    UnfinishedFile unfinished[UnfinishedSlotCount];
    // Threads between noting an unfinished file and giving it its name (UnfinishedCreation),
    // whom a crash waits for, and whether a crash is under way (no name is given then).
    std::atomic<int> creatingUnfinished{0};
    std::atomic<int> crashing{0};
};
static_assert(std::atomic<int>::is_always_lock_free, "the crash handler reads the slots");

inline SignalState signalState;

enum class SignalUse {
    Plain,    // no console: suspend and resize keep their defaults
    Console,  // the console suspends, resumes and redraws itself, and takes every break
};

// Installs the handlers (again, after a test changed them); the flags are cleared.
void installSignalPolicy(SignalUse use);

// The dispositions an install changed, each once, with what it was before.
struct SignalChanges {
    int count = 0;
    int signalNumber[NSIG]{};
    struct sigaction previous[NSIG] {};
};

// The policy for as long as this lives; every disposition it changed is put back after.
class SignalPolicyScope {
  public:
    explicit SignalPolicyScope(SignalUse use);
    ~SignalPolicyScope();
    SignalPolicyScope(const SignalPolicyScope&) = delete;
    SignalPolicyScope& operator=(const SignalPolicyScope&) = delete;

  private:
    // Only these: nothing else in the program changes a disposition for longer than it lives.
    SignalChanges changed_;
};

// A prompt on a terminal whose typing must not show (a password): the echo is off for as long as
// this lives, and comes back however the prompt ends, a crash included, and while the program is
// stopped. The policy takes the stop (SIGTSTP, unless whoever started the program ignores it)
// and the resume (SIGCONT) meanwhile, as every other signal: the prompt's waiting read returns,
// and its caller calls serviceStop(). A prompt is open on one thread at a time.
class QuietPrompt {
  public:
    // Whether the terminal's modes could be read and set: without, nothing is changed.
    explicit QuietPrompt(int fd);
    ~QuietPrompt();
    QuietPrompt(const QuietPrompt&) = delete;
    QuietPrompt& operator=(const QuietPrompt&) = delete;

    bool active() const { return active_; }
    // A stop that came meanwhile: the echo back, the process stopped, and once it is continued
    // (SIGCONT) the echo off again; true then, when the caller shows its prompt again (the line
    // discipline threw away what was typed before the stop). A resume from a stop by someone
    // else turns the echo off again only.
    bool serviceStop();
    // True while a stop or a resume waits for serviceStop().
    static bool stopPending();

  private:
    int fd_;
    bool active_ = false;
    termios saved_{};
    termios quiet_{};
    struct sigaction previousStop_ {};
    struct sigaction previousContinue_ {};
};

// True for a signal the policy handles as a termination request.
bool endsTheProgram(int signalNumber);

// The file beside an output's name while it is written, for the crash handler: the slot it is
// kept in, or -1 when its name is too long for a slot or every slot is taken (a run keeps fewer
// files open at once than there are slots). Forgotten once the file is renamed into place or
// removed.
int noteUnfinishedFile(const char* path);
void forgetUnfinishedFile(int slot);

// Around the noting and the creation of an unfinished file's name, on any thread: a crash on
// another thread waits for it (a moment at most) before it removes the files noted, so that none
// is named after it looked. None may be begun once a crash is under way (allowed() false).
class UnfinishedCreation {
  public:
    UnfinishedCreation();
    ~UnfinishedCreation();
    UnfinishedCreation(const UnfinishedCreation&) = delete;
    UnfinishedCreation& operator=(const UnfinishedCreation&) = delete;

    bool allowed() const { return allowed_; }

  private:
    bool allowed_;
};

// Stops the process as SIGTSTP does by default and returns when it is continued.
void stopProcess();
// Ends the process by this signal's default action (exit status 128 + n where it cannot).
[[noreturn]] void dieBySignal(int signalNumber);

}  // namespace quillmar::process
