#include "process/signal_policy.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace quillmar::process {

namespace {

// The terminal given back by a crash: plain colours, the cursor shape it had (the digit), the
// cursor shown, and a new line for the shell.
constexpr std::string_view CrashRestore = "\x1b[0m\x1b[0 q\x1b[?25h\r\n";
constexpr std::size_t CrashRestoreShapeAt = 6;
static_assert(CrashRestore[CrashRestoreShapeAt] == '0' &&
              CrashRestore[CrashRestoreShapeAt + 1] == ' ');

constexpr std::array CrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// The states of a slot for an unfinished file: free, taken by a writer that is still copying its
// path in, and holding a whole path.
constexpr int UnfinishedFree = 0;
constexpr int UnfinishedClaimed = 1;
constexpr int UnfinishedNamed = 2;
// How long a crash waits at most for the threads that are naming an unfinished file: a crash on
// one of them, in the middle of it, waits this long and then goes on.
constexpr long CrashWaitSliceNs = 1'000'000;
constexpr int CrashWaitSlices = 200;

// Whether a QuietPrompt is open: its stop and resume are waited for only then.
bool promptOpen = false;

// The dispositions the crash handler hands the signal back to (a sanitizer's, or the default).
struct sigaction previousCrashActions[NSIG];

void wake() {
    const int fd = signalState.wakeFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

void onSignal(int signalNumber) {
    // The write in wake can change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    SignalState& s = signalState;
    switch (signalNumber) {
        case SIGINT:
            s.interrupted = 1;
            // Keeps the earlier of a break and a termination: SIGINT followed by SIGTERM leaves
            // SIGINT here and SIGTERM in terminating.
            if (s.firstEnding == 0) {
                s.firstEnding = SIGINT;
            }
            break;
        case SIGTSTP:
            s.suspending = 1;
            break;
        case SIGCONT:
            s.continued = 1;
            break;
        case SIGWINCH:
            s.resized = 1;
            break;
        default:
            if (s.terminating == 0) {
                s.terminating = signalNumber;
            }
            if (s.firstEnding == 0) {
                s.firstEnding = signalNumber;
            }
            break;
    }
    wake();
    errno = savedErrno;
}

void onCrash(int signalNumber, siginfo_t* info, void*) {
    SignalState& s = signalState;
    // The other threads go on until the process ends: none names a new file from here on, and
    // those naming one now are waited for, so that every unfinished file is noted below.
    s.crashing.store(1);
    const timespec pause{0, CrashWaitSliceNs};
    for (int slice = 0; s.creatingUnfinished.load() != 0 && slice < CrashWaitSlices; ++slice) {
        ::nanosleep(&pause, nullptr);
    }
    for (SignalState::UnfinishedFile& file : s.unfinished) {
        if (file.state.load(std::memory_order_acquire) == UnfinishedNamed) {
            ::unlink(file.path);
        }
    }
    if (s.rawFd >= 0) {
        ::tcsetattr(s.rawFd, TCSAFLUSH, &s.savedModes);
    }
    if (s.screenFd >= 0) {
        std::array<char, CrashRestore.size()> restore{};
        std::memcpy(restore.data(), CrashRestore.data(), restore.size());
        const int shape = s.cursorShape;
        restore[CrashRestoreShapeAt] =
            static_cast<char>('0' + (shape >= 0 && shape <= 6 ? shape : 0));
        [[maybe_unused]] const ssize_t n = ::write(s.screenFd, restore.data(), restore.size());
    }
    ::sigaction(signalNumber, &previousCrashActions[signalNumber], nullptr);
    // A fault the processor raised comes again when the instruction is retried; one that was
    // sent (kill, raise, abort) is sent again, and arrives once this handler has returned.
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signalNumber);
    }
}

// The policy's handler for one signal, in one call that also gives what was there before
// (into `previous` when given).
bool setHandler(int signalNumber, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return ::sigaction(signalNumber, &action, previous) == 0;
}

void record(SignalChanges* changes, int signalNumber, const struct sigaction& previous) {
    if (changes != nullptr && changes->count < NSIG) {
        changes->signalNumber[changes->count] = signalNumber;
        changes->previous[changes->count] = previous;
        ++changes->count;
    }
}

// Handles the signal, unless `keepIgnored` and whoever started the program ignored it: it is
// then ignored again at once. Called only while this thread, the one that takes the signals
// (helper threads start with them blocked), blocks them all: a signal that comes in between
// waits, and going back to SIG_IGN drops it, as if it had never been handled.
void handle(int signalNumber, bool keepIgnored, SignalChanges* changes) {
    struct sigaction previous {};
    if (!setHandler(signalNumber, &previous)) {
        return;
    }
    if (keepIgnored && previous.sa_handler == SIG_IGN) {
        ::sigaction(signalNumber, &previous, nullptr);
        return;
    }
    record(changes, signalNumber, previous);
}

void ignore(int signalNumber, SignalChanges* changes) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (::sigaction(signalNumber, &action, &previous) == 0) {
        record(changes, signalNumber, previous);
    }
}

// A crash from a stack overflow needs a stack of its own for the handler.
void ensureAlternateStack() {
    static std::array<char, 64 * 1024> crashStack;
    stack_t current{};
    // An alternate stack already in place is kept. The setting belongs to the calling thread
    // alone.
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t stack{};
        stack.ss_sp = crashStack.data();
        stack.ss_size = crashStack.size();
        ::sigaltstack(&stack, nullptr);
    }
}

void handleCrash(int signalNumber, SignalChanges* changes) {
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    struct sigaction previous {};
    if (::sigaction(signalNumber, &action, &previous) != 0) {
        return;
    }
    if (previous.sa_sigaction != onCrash) {
        previousCrashActions[signalNumber] = previous;
    }
    record(changes, signalNumber, previous);
}

void unblock(int signalNumber) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

bool endsTheProgram(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
        case SIGHUP:
        case SIGQUIT:
        case SIGUSR1:
        case SIGUSR2:
        case SIGALRM:
        case SIGVTALRM:
        case SIGPROF:
        case SIGXCPU:
        case SIGIO:
        case SIGPWR:
        case SIGSTKFLT:
            return true;
        default:
            // Tested here because SIGRTMIN and SIGRTMAX need not be constants that a case label
            // can take.
            return signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX;
    }
}

namespace {

void installPolicy(SignalUse use, SignalChanges* changes) {
    SignalState& s = signalState;
    s.interrupted = 0;
    s.terminating = 0;
    s.firstEnding = 0;
    s.suspending = 0;
    s.continued = 0;
    s.resized = 0;
    // Held meanwhile (handle()); a signal that came is taken once the mask is back.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const bool console = use == SignalUse::Console;
    handle(SIGINT, !console, changes);
    if (console) {
        for (int n : {SIGTSTP, SIGCONT, SIGWINCH}) {
            handle(n, false, changes);
        }
    }
    for (int n = 1; n < NSIG; ++n) {
        if (endsTheProgram(n)) {
            handle(n, true, changes);
        }
    }
    ensureAlternateStack();
    for (int n : CrashSignals) {
        handleCrash(n, changes);
    }
    ignore(SIGPIPE, changes);
    ignore(SIGXFSZ, changes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void installSignalPolicy(SignalUse use) {
    installPolicy(use, nullptr);
}

SignalPolicyScope::SignalPolicyScope(SignalUse use) {
    installPolicy(use, &changed_);
}

SignalPolicyScope::~SignalPolicyScope() {
    for (int i = 0; i < changed_.count; ++i) {
        ::sigaction(changed_.signalNumber[i], &changed_.previous[i], nullptr);
    }
}

QuietPrompt::QuietPrompt(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) {
        return;
    }
    quiet_ = saved_;
    quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    ::sigaction(SIGTSTP, nullptr, &previousStop_);
    signalState.suspending = 0;
    signalState.continued = 0;
    // A stop that whoever started us ignores stays ignored.
    if (previousStop_.sa_handler != SIG_IGN) {
        (void)setHandler(SIGTSTP, nullptr);
    }
    (void)setHandler(SIGCONT, &previousContinue_);
    // A crash, which unwinds nothing, puts the echo back from its handler.
    signalState.savedModes = saved_;
    signalState.rawFd = fd_;
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet_) == 0;
    promptOpen = active_;
    if (!active_) {
        signalState.rawFd = -1;
        ::sigaction(SIGTSTP, &previousStop_, nullptr);
        ::sigaction(SIGCONT, &previousContinue_, nullptr);
    }
}

QuietPrompt::~QuietPrompt() {
    if (!active_) {
        return;
    }
    promptOpen = false;
    signalState.rawFd = -1;
    ::sigaction(SIGTSTP, &previousStop_, nullptr);
    ::sigaction(SIGCONT, &previousContinue_, nullptr);
    signalState.suspending = 0;
    signalState.continued = 0;
    ::tcsetattr(fd_, TCSANOW, &saved_);
}

bool QuietPrompt::stopPending() {
    return promptOpen && (signalState.suspending != 0 || signalState.continued != 0);
}

bool QuietPrompt::serviceStop() {
    SignalState& s = signalState;
    const bool stopping = s.suspending != 0;
    if (stopping) {
        s.suspending = 0;
        ::tcsetattr(fd_, TCSANOW, &saved_);
        stopProcess();
    }
    // Off again on the resume itself: a stop the system drops (a process group with nobody left
    // to resume it) leaves the echo as the user asked for it, until a resume comes.
    if (s.continued != 0) {
        s.continued = 0;
        ::tcsetattr(fd_, TCSANOW, &quiet_);
    }
    return stopping;
}

int noteUnfinishedFile(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX) {
        return -1;
    }
    for (int slot = 0; slot < SignalState::UnfinishedSlotCount; ++slot) {
        SignalState::UnfinishedFile& file = signalState.unfinished[slot];
        int free = UnfinishedFree;
        if (file.state.compare_exchange_strong(free, UnfinishedClaimed,
                                               std::memory_order_acquire)) {
            // Named only once the whole path is there: the handler never reads half a name.
            std::memcpy(file.path, path, length + 1);
            file.state.store(UnfinishedNamed, std::memory_order_release);
            return slot;
        }
    }
    return -1;
}

void forgetUnfinishedFile(int slot) {
    if (slot >= 0 && slot < SignalState::UnfinishedSlotCount) {
        signalState.unfinished[slot].state.store(UnfinishedFree, std::memory_order_release);
    }
}

UnfinishedCreation::UnfinishedCreation() {
    signalState.creatingUnfinished.fetch_add(1);
    allowed_ = signalState.crashing.load() == 0;
}

UnfinishedCreation::~UnfinishedCreation() {
    signalState.creatingUnfinished.fetch_sub(1);
}

void stopProcess() {
    std::signal(SIGTSTP, SIG_DFL);
    unblock(SIGTSTP);
    std::raise(SIGTSTP);
    (void)setHandler(SIGTSTP, nullptr);
}

void dieBySignal(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
    unblock(signalNumber);
    std::raise(signalNumber);
    // Reached only if the signal's default action did not end the process; for SIGTERM the status
    // is 143.
    _exit(128 + signalNumber);
}

}  // namespace quillmar::process
