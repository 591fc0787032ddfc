#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "menu/dialog.h"
#include "menu/graphics_presenter.h"
#include "menu/text_presenter.h"

namespace quillmar {

struct SessionState {
    bool textOnly = false;
    bool keepRunning = false;
    std::uint8_t menuCursor = 0;  // 1..3 while the menu runs
    std::uint8_t choice = 0;      // 1 Encrypt, 2 Decrypt, 3 Quit, 0 while none is confirmed
    std::uint8_t lastKey = 0;
    std::array<std::string, 3> menuItems;
};

// True when the first argument, as the command line splits it, is exactly "t" or "T".
bool textOnlyRequested(int argc, const char* const* argv);

// The menu program's run: the menu loop, its state, both presenters and the request of the
// operation under way, which the ways out of the program reach through abandon().
class Session {
  public:
    Session(Console& console, bool textOnly);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void run();
    // The way out in the middle of an operation.
    void abandon() { abandonOperation(request_); }

  private:
    ProgressPresenter& presenterForMode();

    Console& console_;
    SessionState state_;
    OperationRequest request_;
    TextPresenter textPresenter_;
    GraphicsPresenter graphicsPresenter_;
};

// The menu program on the process's terminal, to its end; returns the exit status.
int runProgram(int argc, char** argv);

}  // namespace quillmar
