/*
 * Switches a terminal to raw input and back, with active_ making repeated leave or reenter calls
 * harmless.
 */
#include "terminal/raw_mode.h"

#include "terminal/terminal.h"
#include "terminal/terminal_state.h"

namespace quillmar {

RawMode::RawMode(int fd) : fd_(fd) {
    saved_ = ::tcgetattr(fd, &savedModes_) == 0;
    reenter();
}

RawMode::~RawMode() {
    leave();
}

void RawMode::leave() {
    if (!active_) {
        return;
    }
    terminalState.rawFd = -1;
    restoreModes(fd_, savedModes_);
    active_ = false;
}

void RawMode::reenter() {
    if (!saved_ || active_) {
        return;
    }
    // Published before the modes change, so the crash handler already has what it must restore.
    terminalState.savedModes = savedModes_;
    terminalState.rawFd = fd_;
    applyRawMode(fd_, savedModes_);
    active_ = true;
}

}  // namespace quillmar
