#include "terminal/console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "terminal/console_exit.h"
#include "terminal/console_locations.h"
#include "terminal/io_check.h"
#include "terminal/key_decoder.h"
#include "terminal/screen_model.h"
#include "terminal/screen_output.h"
#include "terminal/terminal.h"

namespace quillmar {

namespace {

constexpr std::uint8_t CtrlC = 3;
constexpr std::uint8_t CtrlZ = 26;
constexpr std::size_t MaxLineLength = 126;
constexpr std::size_t MaxQueuedKeys = 1024;
constexpr std::size_t InputChunk = 256;
constexpr int BreakExitCode = 255;
constexpr std::string_view BreakMark = "^C";

struct ConsoleState {
    bool started = false;
    int inputFd = -1;
    int outputFd = -1;
    bool outputTerminal = false;
    bool rawMode = false;
    termios savedModes{};
    bool inputClosed = false;

    TextScreen screen;
    ShownScreen shown;

    KeyDecoder decoder;
    std::deque<std::uint8_t> keys;
    bool breakPending = false;
    bool suspendPending = false;

    std::function<void()> redraw;
    std::function<void()> takeDown;
    bool inHook = false;
    bool leaving = false;
    std::function<void()> beforeLeaving;
};

ConsoleState console;

void send(std::string_view bytes) {
    if (bytes.empty() || console.outputFd < 0) {
        return;
    }
    if (!writeAll(console.outputFd, bytes)) {
        setPendingIo(errno);
    }
}

bool pictureShown() {
    return console.redraw || console.takeDown;
}

// While a picture is shown the text screen is kept, not drawn: the picture covers it, and the
// way back to text repaints it whole.
void drawScreen() {
    if (pictureShown()) {
        return;
    }
    std::string out;
    drawChanges(console.screen, console.shown, out);
    send(out);
}

void updateTerminalSize() {
    if (console.outputTerminal) {
        const TerminalSize size = windowSize(console.outputFd);
        console.shown.terminalColumns = size.columns;
        console.shown.terminalRows = size.rows;
    }
}

void runHook(const std::function<void()>& hook) {
    console.inHook = true;
    hook();
    console.inHook = false;
}

// Output files keep what was written before the program ends, by any way out.
void closeFilesBeforeLeaving() {
    if (console.beforeLeaving) {
        std::exchange(console.beforeLeaving, {})();
    }
}

// After the terminal lost what it showed: the picture if one is up, the text screen otherwise.
void showAgain() {
    forgetCells(console.shown);
    if (console.redraw) {
        runHook(console.redraw);
    } else {
        drawScreen();
    }
}

void takeDownPicture() {
    if (!pictureShown()) {
        return;
    }
    const std::function<void()> takeDown = std::move(console.takeDown);
    console.takeDown = nullptr;
    console.redraw = nullptr;
    if (takeDown) {
        runHook(takeDown);
    }
    forgetCells(console.shown);
    drawScreen();
}

void restoreTerminal() {
    if (!console.started) {
        return;
    }
    std::string out;
    if (!pictureShown()) {
        drawChanges(console.screen, console.shown, out);
    }
    appendTerminalRestore(console.screen, console.shown, out);
    send(out);
    if (console.rawMode) {
        restoreModes(console.inputFd, console.savedModes);
        console.rawMode = false;
    }
}

[[noreturn]] void leave(int code) {
    console.leaving = true;
    closeFilesBeforeLeaving();
    takeDownPicture();
    restoreTerminal();
    std::exit(code);
}

[[noreturn]] void breakOut() {
    console.leaving = true;
    takeDownPicture();
    putText(console.screen, BreakMark);
    endLine(console.screen);
    leave(BreakExitCode);
}

[[noreturn]] void terminateBySignal(int signalNumber) {
    console.leaving = true;
    takeDownPicture();
    restoreTerminal();
    closeFilesBeforeLeaving();
    dieBySignal(signalNumber);
}

void resumeTerminal() {
    if (console.rawMode) {
        applyRawMode(console.inputFd, console.savedModes);
    }
    updateTerminalSize();
    showAgain();
}

void suspend() {
    signalFlags.suspending = 0;
    console.suspendPending = false;
    const bool wasRaw = console.rawMode;
    restoreTerminal();
    stopProcess();
    signalFlags.continued = 0;
    if (wasRaw) {
        console.rawMode = true;
    }
    resumeTerminal();
}

// Signals and typed requests, at the points where acting on them is safe. Break requests are
// acted on only where asked for: key reads, line input, writes and serviceBreak.
void actOnSignals(bool actOnBreak) {
    if (console.inHook || console.leaving) {
        return;
    }
    if (signalFlags.terminating != 0) {
        terminateBySignal(signalFlags.terminating);
    }
    if (signalFlags.interrupted != 0) {
        signalFlags.interrupted = 0;
        console.breakPending = true;
    }
    if (signalFlags.suspending != 0 || console.suspendPending) {
        suspend();
    }
    if (signalFlags.continued != 0) {
        signalFlags.continued = 0;
        resumeTerminal();
    }
    if (signalFlags.resized != 0) {
        signalFlags.resized = 0;
        updateTerminalSize();
        showAgain();
    }
    if (actOnBreak && console.breakPending) {
        breakOut();
    }
}

void queueCodes(const std::vector<std::uint8_t>& codes) {
    for (std::uint8_t code : codes) {
        if (console.keys.size() < MaxQueuedKeys) {
            console.keys.push_back(code);
        }
    }
}

void takeInput(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& codes) {
    const std::int64_t now = monotonicMs();
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == CtrlC) {
            console.breakPending = true;
        } else if (bytes[i] == CtrlZ) {
            console.suspendPending = true;
        } else {
            decodeByte(console.decoder, bytes[i], now, codes);
        }
    }
}

// Waits at most waitMs (-1: without limit) for input or a signal and takes what the input has.
// The end of the input, or a keyboard that fails, is a break request.
void readInput(int waitMs) {
    const int decoderWait = decoderWaitMs(console.decoder, monotonicMs());
    if (decoderWait >= 0 && (waitMs < 0 || decoderWait < waitMs)) {
        waitMs = decoderWait;
    }
    pollfd fds[2];
    nfds_t count = 0;
    const bool watchInput = !console.inputClosed && console.inputFd >= 0;
    if (watchInput) {
        fds[count++] = pollfd{console.inputFd, POLLIN, 0};
    }
    if (signalWakeFd() >= 0) {
        fds[count++] = pollfd{signalWakeFd(), POLLIN, 0};
    }
    if (count == 0 && waitMs < 0) {
        return;
    }
    const int ready = ::poll(fds, count, waitMs);
    drainSignalWake();
    std::vector<std::uint8_t> codes;
    if (ready > 0 && watchInput && fds[0].revents != 0) {
        std::uint8_t buffer[InputChunk];
        const ssize_t got = ::read(console.inputFd, buffer, sizeof buffer);
        if (got > 0) {
            takeInput(buffer, static_cast<std::size_t>(got), codes);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            console.inputClosed = true;
            console.breakPending = true;
        }
    }
    decodeIdle(console.decoder, monotonicMs(), codes);
    queueCodes(codes);
}

std::uint8_t waitForCode() {
    for (;;) {
        actOnSignals(true);
        if (!console.keys.empty()) {
            const std::uint8_t code = console.keys.front();
            console.keys.pop_front();
            return code;
        }
        readInput(-1);
    }
}

// The echo of readLine runs on across rows; its start is kept as a cell index, which moves
// up a row with every scroll.
int cellIndex(int column, int row) {
    return (row - 1) * ScreenColumns + (column - 1);
}

void eraseEchoAt(int index) {
    if (index < 0) {
        return;
    }
    const int column = index % ScreenColumns + 1;
    const int row = index / ScreenColumns + 1;
    blankCell(console.screen, column, row);
    placeCursor(console.screen, column, row);
}

void restoreAtExit() {
    if (console.started && !console.leaving && (console.rawMode || console.outputTerminal)) {
        console.leaving = true;
        restoreTerminal();
    }
}

}  // namespace

void startConsole(int inputFd, int outputFd, std::function<void()> beforeLeaving) {
    if (console.rawMode) {
        restoreModes(console.inputFd, console.savedModes);
    }
    static const bool exitHandlerSet = std::atexit(restoreAtExit) == 0;
    (void)exitHandlerSet;
    console = ConsoleState{};
    console.started = true;
    console.inputFd = inputFd;
    console.outputFd = outputFd;
    console.beforeLeaving = std::move(beforeLeaving);
    console.outputTerminal = isatty(outputFd) != 0;
    signalFlags.interrupted = 0;
    signalFlags.terminating = 0;
    signalFlags.suspending = 0;
    signalFlags.continued = 0;
    signalFlags.resized = 0;
    installSignalHandlers();
    if (isatty(inputFd) != 0) {
        console.rawMode = enterRawMode(inputFd, console.savedModes);
    }
    updateTerminalSize();
}

void selectTextMode() {
    actOnSignals(false);
    takeDownPicture();
    resetScreen(console.screen);
    forgetCells(console.shown);
    drawScreen();
    checkIo(SelectTextModeCall);
}

void clearScreen() {
    actOnSignals(false);
    clearCells(console.screen);
    drawScreen();
    checkIo(ClearScreenCall);
}

void moveCursor(int column, int row) {
    actOnSignals(false);
    placeCursor(console.screen, column, row);
    drawScreen();
    checkIo(MoveCursorCall);
}

void setForeground(int colour) {
    selectForeground(console.screen, colour);
}

void setBackground(int colour) {
    selectBackground(console.screen, colour);
}

namespace {

// A console write is where a Ctrl-C typed during long work is noticed, so it looks at the
// input first, without waiting.
void lookAtInput() {
    readInput(0);
}

}  // namespace

void writeText(std::string_view text) {
    lookAtInput();
    actOnSignals(true);
    putText(console.screen, text);
    drawScreen();
    checkIo(WriteTextCall);
}

void writeLine(std::string_view text) {
    lookAtInput();
    actOnSignals(true);
    putText(console.screen, text);
    endLine(console.screen);
    drawScreen();
    checkIo(WriteLineCall);
}

bool keyAvailable() {
    if (console.keys.empty()) {
        readInput(0);
    }
    actOnSignals(false);
    checkIo(KeyAvailableCall);
    return !console.keys.empty();
}

std::uint8_t readKeyCode() {
    const std::uint8_t code = waitForCode();
    checkIo(ReadKeyCodeCall);
    return code;
}

std::string readLine() {
    std::string line;
    int start = cellIndex(console.screen.cursorColumn, console.screen.cursorRow);
    for (;;) {
        const std::uint8_t code = waitForCode();
        if (code == KeyEnter) {
            break;
        }
        if (code == KeyExtended) {
            waitForCode();  // the scan code: editing keys do nothing here
            continue;
        }
        if (code == KeyBackspace) {
            if (!line.empty()) {
                line.pop_back();
                eraseEchoAt(start + static_cast<int>(line.size()));
            }
        } else if (code == KeyEscape) {
            while (!line.empty()) {
                line.pop_back();
                eraseEchoAt(start + static_cast<int>(line.size()));
            }
        } else if (code >= ' ' && line.size() < MaxLineLength) {
            line.push_back(static_cast<char>(code));
            if (putCode(console.screen, code)) {
                start -= ScreenColumns;
            }
        } else {
            continue;
        }
        drawScreen();
        checkIo(ReadLineCall);
    }
    endLine(console.screen);
    drawScreen();
    checkIo(ReadLineCall);
    return line;
}

void pauseMs(int milliseconds) {
    const std::int64_t deadline = monotonicMs() + std::max(milliseconds, 0);
    for (;;) {
        actOnSignals(false);
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            break;
        }
        // Keys typed meanwhile are kept; Ctrl-Z suspends here too.
        readInput(static_cast<int>(left));
    }
    checkIo(PauseCall);
}

void exitProcess(int code) {
    leave(code);
}

const TextScreen& textScreen() {
    return console.screen;
}

int consoleOutputFd() {
    return console.outputFd;
}

void writeTerminal(std::string_view bytes) {
    send(bytes);
    forgetPenAndCursor(console.shown);
    checkIo(WriteTerminalCall);
}

std::string queryTerminal(std::string_view queries, int timeoutMs) {
    send(queries);
    forgetPenAndCursor(console.shown);
    checkIo(QueryTerminalCall);
    KeyDecoder& d = console.decoder;
    d.keepReplies = true;
    d.replies.clear();
    d.sawDeviceAttributes = false;
    // A reply cut in two by a slow line must not fall apart into keys.
    const int escapeWait = d.escapeWaitMs;
    d.escapeWaitMs = std::max(escapeWait, timeoutMs);
    const std::int64_t deadline = monotonicMs() + std::max(timeoutMs, 0);
    while (!d.sawDeviceAttributes && !console.inputClosed) {
        const std::int64_t left = deadline - monotonicMs();
        if (left <= 0) {
            break;
        }
        readInput(static_cast<int>(left));
    }
    d.escapeWaitMs = escapeWait;
    d.keepReplies = false;
    std::string replies = std::move(d.replies);
    d.replies.clear();
    return replies;
}

void repaintTextScreen() {
    forgetCells(console.shown);
    std::string out;
    drawChanges(console.screen, console.shown, out);
    send(out);
    checkIo(RepaintCall);
}

void setDisplayHooks(std::function<void()> redraw, std::function<void()> takeDown) {
    console.redraw = std::move(redraw);
    console.takeDown = std::move(takeDown);
}

void serviceBreak() {
    lookAtInput();
    actOnSignals(true);
    checkIo(ServiceBreakCall);
}

void requestBreak() {
    console.breakPending = true;
}

void leaveWithReport(std::string_view line, int code) {
    if (!console.started) {
        std::string plain{line};
        plain += '\n';
        writeAll(STDOUT_FILENO, plain);
        console.leaving = true;
        std::exit(code);
    }
    if (!console.leaving) {
        console.leaving = true;
        takeDownPicture();
        putText(console.screen, line);
        endLine(console.screen);
    }
    leave(code);
}

bool consoleLeaving() {
    return console.leaving;
}

}  // namespace quillmar
