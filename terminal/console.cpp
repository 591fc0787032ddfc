#include "terminal/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "terminal/console_input.h"
#include "terminal/console_internal.h"
#include "terminal/console_locations.h"
#include "terminal/console_screen.h"
#include "terminal/console_stop.h"
#include "terminal/io_check.h"
#include "terminal/raw_mode.h"
#include "terminal/screen_model.h"
#include "terminal/signals.h"
#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

namespace quillmar {

namespace {

constexpr std::string_view Bell = "\a";
constexpr std::string_view ClearForRequest = "\x1b[0m\x1b[H\x1b[2J";

// Ctrl-C and Ctrl-Z come as signals only from the process's own terminal in raw mode.
bool keysComeAsSignals(int inputFd, const RawMode& raw) {
    return raw.active() && ::tcgetsid(inputFd) == ::getsid(0);
}

// The console on one pair of descriptors: its keyboard, its screen, the terminal's modes and the
// signal pipes, each an object of its own; this class decides when each acts.
class Console {
  public:
    Console(int inputFd, int outputFd)
        : raw_(inputFd), input_(inputFd, keysComeAsSignals(inputFd, raw_)), screen_(outputFd) {
        terminalState.wakeFd = wake_.writeFd();
        terminalState.stopFd = stop_.writeFd();
        terminalState.screenFd = screen_.onTerminal() ? outputFd : -1;
    }

    ~Console() {
        terminalState.wakeFd = -1;
        terminalState.stopFd = -1;
        terminalState.screenFd = -1;
    }

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    ConsoleInput& input() { return input_; }
    ConsoleScreen& screen() { return screen_; }
    int stopFd() const { return stop_.readFd(); }
    // True once nothing more may end the run from here: the run is already ending (what fails
    // now follows from that), or an exception is on its way out (a destructor's console call
    // must not throw).
    bool quiet() const { return ending_ || std::uncaught_exceptions() > 0; }
    bool inField() const { return fieldDepth_ > 0; }
    void enterField() { ++fieldDepth_; }
    void leaveField() { --fieldDepth_; }

    // Brings the terminal up to the screen. While a field has keys waiting (a paste), drawing
    // waits until they are taken: only the last state of the field matters, and a long paste
    // must not cost a redraw of the whole field for every key.
    void draw() {
        if (!(inField() && input_.hasKey())) {
            screen_.draw();
        }
    }

    // Waits at most waitMs (-1: without limit) for a key or a signal and takes what came.
    void readInput(int waitMs) {
        input_.read(waitMs, wake_.readFd());
        wake_.drain();
        if (input_.breakRequested()) {
            SignalPipe::notify(stop_.writeFd());
        }
    }

    // A console write is where a Ctrl-C typed during long work is noticed, so it looks at the
    // input first, without waiting; not while a field reads its keys in order.
    void lookAtInput() {
        if (!inField()) {
            readInput(0);
        }
    }

    void requestBreak() {
        input_.requestBreak();
        SignalPipe::notify(stop_.writeFd());
    }

    // Signals and typed requests, at the points where acting on them is safe. Break requests are
    // acted on only where asked for: key reads, line input, writes and serviceBreak.
    void actOnSignals(bool actOnBreak) {
        if (screen_.inHook() || quiet()) {
            return;
        }
        TerminalState& s = terminalState;
        if (s.terminating != 0) {
            stopWith(TerminationRequest{s.terminating});
        }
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
        if (actOnBreak && input_.breakRequested()) {
            stopWith(BreakRequest{});
        }
    }

    // A failed write to the terminal since the last check ends the run, reported at this call.
    void checkFailure(IoLocation location) {
        if (const int code = screen_.takeFailure(); code != 0 && !quiet()) {
            stopWith(IoFailure{code, location});
        }
    }

    TypedKey waitForKey() {
        for (;;) {
            actOnSignals(true);
            if (input_.hasKey()) {
                return input_.takeKey();
            }
            screen_.draw();
            readInput(-1);
        }
    }

    std::uint8_t waitForCode() {
        for (;;) {
            actOnSignals(true);
            if (input_.hasKey()) {
                return input_.takeCode();
            }
            screen_.draw();
            readInput(-1);
        }
    }

    // The way out: the picture down, the last line at the cursor, the terminal as it was.
    void leave(std::string_view lastLine) {
        ending_ = true;
        if (leaving_) {
            return;
        }
        leaving_ = true;
        screen_.takeDownPicture();
        if (!lastLine.empty()) {
            putText(screen_.model(), lastLine);
            endLine(screen_.model());
        }
        restoreTerminal();
    }

    // For an exit that did not leave the console (a crash in a test, std::exit elsewhere): the
    // terminal is not left raw.
    void restoreAtExit() {
        if (!leaving_ && (raw_.active() || screen_.onTerminal())) {
            leaving_ = true;
            restoreTerminal();
        }
    }

  private:
    void restoreTerminal() {
        screen_.restoreTerminal();
        raw_.leave();
        input_.wipe();
    }

    // Whoever showed a picture may be gone by the time the run's end is reached, so it comes
    // down first; a failure meanwhile does not replace the reason.
    template <class Reason>
    [[noreturn]] void stopWith(Reason reason) {
        ending_ = true;
        screen_.takeDownPicture();
        throw reason;
    }

    void resume() {
        raw_.reenter();
        screen_.readSize();
        screen_.showAgain();
    }

    void suspend() {
        terminalState.suspending = 0;
        const bool wasRaw = raw_.active();
        screen_.restoreTerminal();
        raw_.leave();
        stopProcess();
        terminalState.continued = 0;
        if (wasRaw) {
            raw_.reenter();
        }
        screen_.readSize();
        screen_.showAgain();
    }

    RawMode raw_;
    ConsoleInput input_;
    ConsoleScreen screen_;
    SignalPipe wake_;
    SignalPipe stop_;       // never drained: once asked to stop, the program is on its way out
    bool ending_ = false;   // the run is ending: nothing more ends it
    bool leaving_ = false;  // the terminal has been given back
    int fieldDepth_ = 0;
};

// The console is one for the program, as its operations are free functions; it lives from
// startConsole to the end of the process.
std::unique_ptr<Console> console;

Console& theConsole() {
    return *console;
}

void restoreAtExit() {
    if (console) {
        console->restoreAtExit();
    }
}

}  // namespace

void startConsole(int inputFd, int outputFd) {
    static const bool exitHandlerSet = std::atexit(restoreAtExit) == 0;
    (void)exitHandlerSet;
    console.reset();
    TerminalState& s = terminalState;
    s.interrupted = 0;
    s.terminating = 0;
    s.suspending = 0;
    s.continued = 0;
    s.resized = 0;
    installSignalHandlers();
    console = std::make_unique<Console>(inputFd, outputFd);
}

void selectTextMode() {
    Console& c = theConsole();
    c.actOnSignals(false);
    c.screen().takeDownPicture();
    resetScreen(c.screen().model());
    c.screen().forgetShown();
    c.screen().draw();
    checkIo(SelectTextModeCall);
}

void clearScreen() {
    Console& c = theConsole();
    c.actOnSignals(false);
    clearCells(c.screen().model());
    c.draw();
    checkIo(ClearScreenCall);
}

void moveCursor(int column, int row) {
    Console& c = theConsole();
    c.actOnSignals(false);
    placeCursor(c.screen().model(), column, row);
    c.draw();
    checkIo(MoveCursorCall);
}

void setForeground(int colour) {
    selectForeground(theConsole().screen().model(), colour);
}

void setBackground(int colour) {
    selectBackground(theConsole().screen().model(), colour);
}

void writeText(std::string_view text) {
    Console& c = theConsole();
    c.lookAtInput();
    c.actOnSignals(true);
    putText(c.screen().model(), text);
    c.draw();
    checkIo(WriteTextCall);
}

void writeLine(std::string_view text) {
    Console& c = theConsole();
    c.lookAtInput();
    c.actOnSignals(true);
    putText(c.screen().model(), text);
    endLine(c.screen().model());
    c.draw();
    checkIo(WriteLineCall);
}

bool keyAvailable() {
    Console& c = theConsole();
    if (!c.input().hasKey()) {
        c.readInput(0);
    }
    c.actOnSignals(false);
    checkIo(KeyAvailableCall);
    return c.input().hasKey();
}

std::uint8_t readKeyCode() {
    const std::uint8_t code = theConsole().waitForCode();
    checkIo(ReadKeyCodeCall);
    return code;
}

void pauseMs(int milliseconds) {
    Console& c = theConsole();
    const std::int64_t deadline = monotonicMs() + std::max(milliseconds, 0);
    for (;;) {
        c.actOnSignals(false);
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            break;
        }
        // Keys typed meanwhile are kept; Ctrl-Z suspends here too.
        c.readInput(static_cast<int>(left));
    }
    checkIo(PauseCall);
}

void leaveConsole(std::string_view lastLine) {
    if (!console) {
        std::string plain{lastLine};
        plain += '\n';
        if (!lastLine.empty()) {
            writeAll(STDOUT_FILENO, plain);
        }
        return;
    }
    console->leave(lastLine);
}

void checkIo(IoLocation location) {
    theConsole().checkFailure(location);
}

const TextScreen& textScreen() {
    return theConsole().screen().model();
}

int consoleOutputFd() {
    return theConsole().screen().outputFd();
}

TerminalSize consoleTerminalSize() {
    return theConsole().screen().size();
}

int stopRequestFd() {
    return console ? console->stopFd() : -1;
}

void writeTerminal(std::string_view bytes) {
    Console& c = theConsole();
    c.screen().send(bytes);
    c.screen().forgetPen();
    checkIo(WriteTerminalCall);
}

std::string queryTerminal(std::string_view queries, int timeoutMs) {
    Console& c = theConsole();
    c.screen().send(queries);
    c.screen().forgetPen();
    checkIo(QueryTerminalCall);
    KeyDecoder& d = c.input().decoder();
    d.keepReplies = true;
    d.replies.clear();
    d.sawDeviceAttributes = false;
    // A reply cut in two by a slow line must not fall apart into keys.
    const int escapeWait = d.escapeWaitMs;
    d.escapeWaitMs = std::max(escapeWait, timeoutMs);
    const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
    while (!d.sawDeviceAttributes && !c.input().closed()) {
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            break;
        }
        c.readInput(static_cast<int>(left));
    }
    d.escapeWaitMs = escapeWait;
    d.keepReplies = false;
    std::string replies = std::move(d.replies);
    d.replies.clear();
    return replies;
}

void repaintTextScreen() {
    theConsole().screen().repaint();
    checkIo(RepaintCall);
}

void setDisplayHooks(std::function<void()> redraw, std::function<void()> takeDown) {
    theConsole().screen().setPictureHooks(std::move(redraw), std::move(takeDown));
}

void serviceBreak() {
    Console& c = theConsole();
    c.lookAtInput();
    c.actOnSignals(true);
    checkIo(ServiceBreakCall);
}

void requestBreak() {
    theConsole().requestBreak();
}

void waitUntilTerminalFits(const std::function<std::string(TerminalSize)>& request) {
    Console& c = theConsole();
    c.actOnSignals(true);
    if (!c.screen().tooSmall()) {
        return;
    }
    while (c.screen().tooSmall()) {
        std::string out{ClearForRequest};
        out += request(c.screen().size());
        c.screen().send(out);
        checkIo(WaitForSizeCall);
        c.readInput(-1);
        // Keys typed meanwhile were typed at a screen that showed nothing of the program.
        c.input().discardKeys();
        c.actOnSignals(true);  // a resize reads the new size
    }
    c.screen().showAgain();
    checkIo(WaitForSizeCall);
}

namespace console_detail {

TypedKey waitForKey() {
    return theConsole().waitForKey();
}

TextScreen& screenModel() {
    return theConsole().screen().model();
}

void drawScreen() {
    theConsole().draw();
}

void ringBell() {
    theConsole().screen().send(Bell);
}

FieldInput::FieldInput() {
    theConsole().enterField();
}

FieldInput::~FieldInput() {
    theConsole().leaveField();
}

}  // namespace console_detail

}  // namespace quillmar
