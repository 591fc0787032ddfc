#include "terminal/console.h"

#include <algorithm>
#include <utility>

#include "terminal/console_core.h"
#include "terminal/console_locations.h"
#include "terminal/screen_model.h"
#include "terminal/screen_output.h"
#include "terminal/terminal_state.h"

namespace quillmar {

namespace {

// Resets attributes, homes the cursor and erases the display. The reset comes first because many
// terminals erase with the current background colour.
constexpr std::string_view ClearForRequest = "\x1b[0m\x1b[H\x1b[2J";

}  // namespace

Console::Console(int inputFd, int outputFd, const OutputCharset& charset,
                 const process::MonotonicClock& clock)
    : core_(std::make_unique<ConsoleCore>(inputFd, outputFd, charset, clock)) {
    core_->askCursorShape();
}

// Defined here because the unique_ptr needs ConsoleCore complete to delete it; the header only
// declares it.
Console::~Console() = default;

void Console::leave(std::string_view lastLine) {
    core_->leave(lastLine);
}

void Console::selectTextMode() {
    ConsoleCore& c = *core_;
    c.actOnSignals(false);
    // The picture goes first: while one is shown, changes to the text screen are not drawn.
    c.screen().takeDownPicture();
    resetScreen(c.model());
    c.screen().forgetShown();
    c.screen().draw();
    c.checkFailure(SelectTextModeCall);
}

void Console::clearScreen() {
    ConsoleCore& c = *core_;
    c.actOnSignals(false);
    clearCells(c.model());
    c.draw();
    c.checkFailure(ClearScreenCall);
}

void Console::moveCursor(int column, int row) {
    ConsoleCore& c = *core_;
    c.actOnSignals(false);
    placeCursor(c.model(), column, row);
    c.draw();
    c.checkFailure(MoveCursorCall);
}

// Only the model changes, so nothing is sent and there is no write to check.
void Console::setForeground(int colour) {
    selectForeground(core_->model(), colour);
}

void Console::setBackground(int colour) {
    selectBackground(core_->model(), colour);
}

void Console::writeText(std::string_view text) {
    ConsoleCore& c = *core_;
    // Input is looked at before signals are acted on, so a Ctrl-C already typed counts in this
    // call.
    c.lookAtInput();
    c.actOnSignals(true);
    putText(c.model(), text);
    c.draw();
    c.checkFailure(WriteTextCall);
}

void Console::writeLine(std::string_view text) {
    ConsoleCore& c = *core_;
    c.lookAtInput();
    c.actOnSignals(true);
    putText(c.model(), text);
    // Text and line end both enter the model before the single draw.
    endLine(c.model());
    c.draw();
    c.checkFailure(WriteLineCall);
}

bool Console::keyAvailable() {
    ConsoleCore& c = *core_;
    if (!c.input().hasKey()) {
        // A zero wait only collects what has already arrived; hasKey is asked again below for the
        // result.
        c.readInput(0);
    }
    c.actOnSignals(false);
    c.checkFailure(KeyAvailableCall);
    return c.input().hasKey();
}

std::uint8_t Console::readKeyCode() {
    const std::uint8_t code = core_->waitForCode();
    core_->checkFailure(ReadKeyCodeCall);
    return code;
}

void Console::pauseMs(int milliseconds) {
    ConsoleCore& c = *core_;
    // Keys typed meanwhile are kept; Ctrl-Z suspends here too.
    c.readInputUntil(milliseconds, [&c] {
        c.actOnSignals(false);
        return false;
    });
    c.checkFailure(PauseCall);
}

const TextScreen& Console::textScreen() const {
    return core_->screen().model();
}

int Console::outputFd() const {
    return core_->screen().outputFd();
}

const OutputCharset& Console::outputCharset() const {
    return core_->screen().charset();
}

TerminalSize Console::terminalSize() const {
    return core_->screen().size();
}

void Console::writeTerminal(std::string_view bytes) {
    ConsoleCore& c = *core_;
    c.screen().send(bytes);
    c.screen().forgetPen();
    c.checkFailure(WriteTerminalCall);
}

bool Console::resizePending() const {
    return terminalState.resized != 0;
}

std::string Console::queryTerminal(std::string_view queries, int timeoutMs,
                                   int deviceAttributeReplies) {
    ConsoleCore& c = *core_;
    std::string replies = c.query(queries, timeoutMs, deviceAttributeReplies);
    c.checkFailure(QueryTerminalCall);
    return replies;
}

void Console::repaintTextScreen() {
    core_->screen().repaint();
    core_->checkFailure(RepaintCall);
}

void Console::setDisplayHooks(std::function<void()> redraw, std::function<void()> takeDown) {
    core_->screen().setPictureHooks(std::move(redraw), std::move(takeDown));
}

void Console::serviceBreak() {
    ConsoleCore& c = *core_;
    c.lookAtInput();
    c.actOnSignals(true);
    c.checkFailure(ServiceBreakCall);
}

void Console::requestBreak() {
    core_->requestBreak();
}

void Console::waitUntilTerminalFits(const std::function<std::string(TerminalSize)>& request) {
    ConsoleCore& c = *core_;
    c.actOnSignals(true);
    if (!c.screen().tooSmall()) {
        return;
    }
    while (c.screen().tooSmall()) {
        // Rebuilt on every pass, so the request always matches the size just read.
        std::string out{ClearForRequest};
        const TerminalSize size = c.screen().size();
        appendFittedText(out, request(size), size.columns, size.rows);
        c.screen().send(out);
        c.checkFailure(WaitForSizeCall);
        c.readInput(-1);
        // Keys typed meanwhile were typed at a screen that showed nothing of the program.
        c.input().discardKeys();
        c.actOnSignals(true);  // a resize reads the new size
    }
    // The request has overwritten the text screen, so it must be put back.
    c.screen().showAgain();
    c.checkFailure(WaitForSizeCall);
}

// Keeps a reference, so the console must outlive this object. Releasing in the destructor ends the
// hold even when an exception leaves the scope.
Console::StopsHeld::StopsHeld(Console& console) : console_(console) {
    console_.core_->holdStops(true);
}

Console::StopsHeld::~StopsHeld() {
    console_.core_->holdStops(false);
}

}  // namespace quillmar
