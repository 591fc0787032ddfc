#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// Raw input on a terminal for the owner's lifetime; the modes it had come back on every way out,
// including a crash (through the terminal state the crash handler reads).

#include <termios.h>

namespace quillmar {

class RawMode {
  public:
    // Does nothing on a descriptor that is no terminal.
    explicit RawMode(int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    bool active() const { return active_; }
    // The saved modes back (before a stop or the exit), and raw input again after a resume.
    void leave();
    void reenter();

  private:
    int fd_ = -1;
    bool saved_ = false;
    bool active_ = false;
    termios savedModes_{};
};

}  // namespace quillmar
