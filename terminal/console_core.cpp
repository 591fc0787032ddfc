#include "terminal/console_core.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include "terminal/console.h"
#include "terminal/console_stop.h"
#include "terminal/cursor_shape.h"
#include "terminal/screen_model.h"
#include "terminal/terminal_state.h"

namespace quillmar {

namespace {

constexpr std::string_view Bell = "\a";

// Ctrl-C and Ctrl-Z come as signals only from the process's own terminal in raw mode.
bool keysComeAsSignals(int inputFd, const RawMode& raw) {
    // tcgetsid gives -1 for a descriptor that is not the controlling terminal, which matches no
    // session, so Ctrl-C there is read as a byte.
    return raw.active() && ::tcgetsid(inputFd) == ::getsid(0);
}

}  // namespace

ConsoleCore::ConsoleCore(int inputFd, int outputFd, const OutputCharset& charset,
                         const process::MonotonicClock& clock)
    : raw_(inputFd),
      input_(inputFd, keysComeAsSignals(inputFd, raw_), clock),
      screen_(outputFd, charset, [this] { return stopPending(); }) {
    // The policy clears the flags as it installs its handlers.
    installSignalHandlers();
    TerminalState& s = terminalState;
    s.wakeFd = wake_.writeFd();
    s.screenFd = screen_.onTerminal() ? outputFd : -1;
}

ConsoleCore::~ConsoleCore() {
    // A console that goes without its way out (a test's, an exception that nobody caught)
    // still gives the terminal back.
    if (!leaving_ && (raw_.active() || screen_.onTerminal())) {
        leaving_ = true;
        restoreTerminal();
    }
    // Signals reach the newest console.
    if (terminalState.wakeFd == wake_.writeFd()) {
        terminalState.wakeFd = -1;
        terminalState.screenFd = -1;
    }
}

bool ConsoleCore::quiet() const {
    return ending_ || std::uncaught_exceptions() > 0;
}

void ConsoleCore::draw() {
    if (!(inField() && input_.hasKey())) {
        screen_.draw();
    }
}

void ConsoleCore::readInput(int waitMs) {
    input_.read(waitMs, wake_.readFd());
    wake_.drain();
}

void ConsoleCore::askCursorShape() {
    // Only where the replies come back on the input: elsewhere they would be left for the
    // shell.
    if (screen_.onTerminal() && raw_.active()) {
        const std::string replies = query(CursorShapeQuery, TerminalQueryTimeoutMs, 1);
        const int shape = cursorShapeFrom(replies).value_or(0);
        screen_.setTerminalCursorShape(shape);
        terminalState.cursorShape = shape;
    }
}

void ConsoleCore::readInputUntil(int waitMs, const std::function<bool()>& done) {
    const std::int64_t deadline = input_.clock().nowMs() + std::max(waitMs, 0);
    while (!done()) {
        const std::int64_t left = deadline - input_.clock().nowMs();
        if (left <= 0) {
            return;
        }
        readInput(static_cast<int>(left));
    }
}

std::string ConsoleCore::query(std::string_view queries, int timeoutMs,
                               int deviceAttributeReplies) {
    screen_.send(queries);
    screen_.forgetPen();
    KeyDecoder& d = input_.decoder();
    d.keepReplies = true;
    d.replies.clear();
    d.sawDeviceAttributes = false;
    d.deviceAttributeReplies = 0;
    // A reply cut in two by a slow line must not fall apart into keys.
    const int escapeWait = d.escapeWaitMs;
    d.escapeWaitMs = std::max(escapeWait, timeoutMs);
    readInputUntil(timeoutMs, [&] {
        return d.deviceAttributeReplies >= deviceAttributeReplies || input_.closed();
    });
    d.escapeWaitMs = escapeWait;
    d.keepReplies = false;
    std::string replies = std::move(d.replies);
    d.replies.clear();
    return replies;
}

void ConsoleCore::lookAtInput() {
    if (!inField()) {
        readInput(0);
    }
}

void ConsoleCore::actOnSignals(bool actOnBreak) {
    TerminalState& s = terminalState;
    // Every console call comes here: nothing pending is the common case, and it costs no more
    // than the flags.
    const bool pending = s.terminating != 0 || s.interrupted != 0 || s.suspending != 0 ||
                         s.continued != 0 || s.resized != 0 || input_.suspendRequested() ||
                         (actOnBreak && input_.breakRequested());
    if (!pending || screen_.inHook() || quiet()) {
        return;
    }
    const bool held = stopsHeld_ > 0;
    // Termination is looked at first, so it wins over a break that is pending too. The flag stays
    // set; ending_ prevents a second throw.
    if (s.terminating != 0 && !held) {
        stopWith(TerminationRequest{s.terminating});
    }
    // Kept as a break request in input_, like a typed Ctrl-C, so it outlasts a call that does not
    // act on breaks or a hold.
    if (s.interrupted != 0) {
        s.interrupted = 0;
        input_.requestBreak();
    }
    if (s.suspending != 0 || input_.takeSuspendRequest()) {
        suspend();
    }
    if (s.continued != 0) {
        s.continued = 0;
        resume();
    }
    if (s.resized != 0) {
        s.resized = 0;
        screen_.readSize();
        screen_.showAgain();
    }
    if (actOnBreak && input_.breakRequested() && !held) {
        stopWith(BreakRequest{});
    }
}

bool ConsoleCore::stopPending() const {
    const TerminalState& s = terminalState;
    return s.terminating != 0 || s.interrupted != 0 || input_.breakRequested();
}

void ConsoleCore::checkFailure(IoLocation location) {
    // The failure is taken before quiet() is asked, so it is cleared even when nothing may be
    // thrown.
    if (const int code = screen_.takeFailure(); code != 0 && !quiet()) {
        stopWith(IoFailure{code, location});
    }
    // A call whose write gave way to a stop acts on it, whatever the call.
    if (screen_.gaveWay()) {
        actOnSignals(true);
    }
}

void ConsoleCore::awaitKey() {
    for (;;) {
        // Signals come before the key check, so a pending break wins over keys already queued.
        actOnSignals(true);
        if (input_.hasKey()) {
            return;
        }
        screen_.draw();
        readInput(-1);
    }
}

TypedKey ConsoleCore::waitForKey() {
    awaitKey();
    return input_.takeKey();
}

std::uint8_t ConsoleCore::waitForCode() {
    awaitKey();
    return input_.takeCode();
}

void ConsoleCore::ringBell() {
    screen_.send(Bell);
}

void ConsoleCore::leave(std::string_view lastLine) {
    ending_ = true;
    if (leaving_) {
        return;
    }
    leaving_ = true;
    // Down before the last line is written, so that restoreTerminal draws the model with that line
    // in it.
    screen_.takeDownPicture();
    if (!lastLine.empty()) {
        putText(screen_.model(), lastLine);
        endLine(screen_.model());
    }
    restoreTerminal();
}

void ConsoleCore::restoreTerminal() {
    screen_.restoreTerminal();
    raw_.leave();
    input_.wipe();
}

template <class Reason>
void ConsoleCore::stopWith(Reason reason) {
    // Set before the take-down hook runs: console calls made by the hook then find quiet() true
    // and cannot throw in place of the reason.
    ending_ = true;
    screen_.takeDownPicture();
    throw reason;
}

void ConsoleCore::resume() {
    raw_.reenter();
    screen_.readSize();
    screen_.showAgain();
}

void ConsoleCore::suspend() {
    terminalState.suspending = 0;
    const bool wasRaw = raw_.active();
    screen_.restoreTerminal();
    raw_.leave();
    stopProcess();
    // The repaint below already answers the continue; left set, the flag would make actOnSignals
    // resume a second time.
    terminalState.continued = 0;
    if (wasRaw) {
        raw_.reenter();
    }
    screen_.readSize();
    screen_.showAgain();
}

}  // namespace quillmar
