/*
 * Keeps a model of the text screen beside a record of what the terminal shows, and sends the
 * differences. Output goes through send, which either keeps the first error for takeFailure or
 * notes that the write gave way to a stop. While picture hooks are set, draw does nothing, and
 * showAgain calls the redraw hook if there is one.
 */
#include "terminal/console_screen.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace quillmar {

ConsoleScreen::ConsoleScreen(int outputFd, const OutputCharset& charset,
                             std::function<bool()> stopPending)
    : outputFd_(outputFd),
      onTerminal_(outputFd >= 0 && ::isatty(outputFd) != 0),
      stopPending_(std::move(stopPending)) {
    shown_.charset = charset;
    readSize();
}

bool ConsoleScreen::tooSmall() const {
    // A size that is not known does not count as too small.
    return onTerminal_ && size_.known &&
           (size_.columns < ScreenColumns || size_.rows < MinimumTerminalRows);
}

void ConsoleScreen::send(std::string_view bytes) {
    if (bytes.empty() || outputFd_ < 0) {
        return;
    }
    // Both conditions are needed: once the stop has been dealt with, writes go out again although
    // gaveWay_ stays true.
    if (gaveWay_ && stopPending_ && stopPending_()) {
        return;
    }
    if (writeAll(outputFd_, bytes, stopPending_)) {
        return;
    }
    if (errno == EINTR) {
        gaveWay_ = true;
        // An unknown part of the bytes got out, so the next draw must not rely on the recorded
        // cells.
        forgetCells(shown_);
    } else if (failure_ == 0) {
        failure_ = errno;
    }
}

int ConsoleScreen::takeFailure() {
    const int code = failure_;
    failure_ = 0;
    return code;
}

void ConsoleScreen::draw() {
    if (pictureShown()) {
        return;
    }
    std::string out;
    drawChanges(screen_, shown_, out);
    send(out);
}

void ConsoleScreen::readSize() {
    if (onTerminal_) {
        size_ = windowSize(outputFd_);
        shown_.terminalColumns = size_.columns;
        shown_.terminalRows = size_.rows;
    }
}

void ConsoleScreen::showAgain() {
    forgetCells(shown_);
    if (redraw_) {
        runHook(redraw_);
    } else {
        draw();
    }
}

void ConsoleScreen::repaint() {
    forgetCells(shown_);
    std::string out;
    drawChanges(screen_, shown_, out);
    send(out);
}

void ConsoleScreen::setPictureHooks(std::function<void()> redraw, std::function<void()> takeDown) {
    redraw_ = std::move(redraw);
    takeDown_ = std::move(takeDown);
}

void ConsoleScreen::takeDownPicture() {
    if (!pictureShown()) {
        return;
    }
    // Both hooks are cleared before the call, so a nested takeDownPicture returns at once and the
    // draw below is not held back.
    const std::function<void()> takeDown = std::exchange(takeDown_, nullptr);
    redraw_ = nullptr;
    if (takeDown) {
        runHook(takeDown);
    }
    forgetCells(shown_);
    draw();
}

void ConsoleScreen::restoreTerminal() {
    std::string out;
    if (!pictureShown()) {
        drawChanges(screen_, shown_, out);
    }
    appendTerminalRestore(screen_, shown_, out);
    send(out);
}

void ConsoleScreen::runHook(const std::function<void()>& hook) {
    // A hook's own failure may end the run from inside it.
    struct InHook {
        bool& flag;
        explicit InHook(bool& f) : flag(f) { flag = true; }
        // Runs on an exception too; a flag left true would make actOnSignals ignore signals from
        // then on.
        ~InHook() { flag = false; }
        InHook(const InHook&) = delete;
        InHook& operator=(const InHook&) = delete;
    } inHook(inHook_);
    hook();
}

}  // namespace quillmar
