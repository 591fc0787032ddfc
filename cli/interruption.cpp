#include "cli/interruption.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/failures.h"

namespace quillmar::cli {

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

// Only one Interruption lives at a time (the program's run); the handler can reach nothing else.
volatile std::sig_atomic_t caughtSignal = 0;

void recordSignal(int signal) {
    if (caughtSignal == 0) {
        caughtSignal = signal;
    }
}

}  // namespace

Interruption::Interruption() {
    caughtSignal = 0;
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        sigaction(Signals[i], nullptr, &previous_[i]);
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (previous_[i].sa_handler != SIG_IGN) {
            sigaction(Signals[i], &action, nullptr);
        }
    }
}

Interruption::~Interruption() {
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        sigaction(Signals[i], &previous_[i], nullptr);
    }
}

bool Interruption::requested() const {
    return caughtSignal != 0;
}

void Interruption::check() const {
    if (requested()) {
        throw Interrupted{};
    }
}

void Interruption::waitForInput(int fd) const {
    {
        const HeldOff held;
        if (!requested()) {
            pollfd wait{fd, POLLIN, 0};
            // A signal held meanwhile is taken here and ends the wait with EINTR.
            while (::ppoll(&wait, 1, nullptr, &held.previous()) < 0 && errno == EINTR &&
                   !requested()) {
            }
        }
    }
    check();
}

void Interruption::endBySignal() const {
    const int signal = caughtSignal != 0 ? static_cast<int>(caughtSignal) : SIGTERM;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);  // not reached unless the signal is ignored from outside
}

Interruption::HeldOff::HeldOff() {
    sigset_t held{};
    sigemptyset(&held);
    for (const int signal : Signals) {
        sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

Interruption::HeldOff::~HeldOff() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quillmar::cli
