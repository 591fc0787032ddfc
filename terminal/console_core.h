#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// The console's working parts on one pair of descriptors: its keyboard, its screen, the
// terminal's modes and the signal pipe, each an object of its own; this class decides when each
// acts. Console (console.h) is its face to the program.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "failure/io_failure.h"
#include "terminal/console_input.h"
#include "terminal/console_screen.h"
#include "terminal/raw_mode.h"
#include "terminal/signals.h"
#include "terminal/typed_key.h"

namespace quillmar {

class ConsoleCore {
  public:
    ConsoleCore(int inputFd, int outputFd, const OutputCharset& charset,
                const process::MonotonicClock& clock);
    ~ConsoleCore();
    ConsoleCore(const ConsoleCore&) = delete;
    ConsoleCore& operator=(const ConsoleCore&) = delete;

    ConsoleInput& input() { return input_; }
    ConsoleScreen& screen() { return screen_; }
    TextScreen& model() { return screen_.model(); }

    // True once nothing more may end the run from here: the run is already ending (what fails
    // now follows from that), or an exception is on its way out (a destructor's console call
    // must not throw).
    bool quiet() const;

    // Brings the terminal up to the screen. While a field has keys waiting (a paste), drawing
    // waits until they are taken: only the last state of the field matters, and a long paste
    // must not cost a redraw of the whole field for every key.
    void draw();
    // Waits at most waitMs (-1: without limit) for a key or a signal and takes what came.
    void readInput(int waitMs);
    // Takes input until done holds (asked before each wait) or waitMs have passed.
    void readInputUntil(int waitMs, const std::function<bool()>& done);
    // The terminal's own cursor shape, for the way out to give back: asked before the first
    // drawing sets the PC's.
    void askCursorShape();
    // Sends the queries and gathers the replies (see Console::queryTerminal); a failed write is
    // reported at the next check.
    std::string query(std::string_view queries, int timeoutMs, int deviceAttributeReplies);
    // A console write is where a Ctrl-C typed during long work is noticed, so it looks at the
    // input first, without waiting; not while a field reads its keys in order.
    void lookAtInput();
    void requestBreak() { input_.requestBreak(); }
    // Signals and typed requests, at the points where acting on them is safe. Break requests are
    // acted on only where asked for: key reads, line input, writes and serviceBreak.
    void actOnSignals(bool actOnBreak);
    // A failed write to the terminal since the last check ends the run, reported at this call;
    // so does the stop that a write gave way to.
    void checkFailure(IoLocation location);
    // A break request or a termination signal waits to be acted on.
    bool stopPending() const;
    // While held, a break or a termination is kept for the first call after the hold.
    void holdStops(bool held) { stopsHeld_ += held ? 1 : -1; }
    // The next key or PC code, waited for; signals and break requests are acted on meanwhile.
    TypedKey waitForKey();
    std::uint8_t waitForCode();
    // The terminal's bell, for a key that a field refuses.
    void ringBell();

    // The way out: the picture down, the last line at the cursor, the terminal as it was.
    void leave(std::string_view lastLine);

    // While a field is read, console writes do not read ahead: the field takes the keys in
    // order, so that a paste of any length fits through the bounded queue.
    class FieldInput {
      public:
        explicit FieldInput(ConsoleCore& core) : core_(core) { ++core_.fieldDepth_; }
        ~FieldInput() { --core_.fieldDepth_; }
        FieldInput(const FieldInput&) = delete;
        FieldInput& operator=(const FieldInput&) = delete;

      private:
        ConsoleCore& core_;
    };

  private:
    bool inField() const { return fieldDepth_ > 0; }
    // Until a key is waiting; signals and break requests are acted on meanwhile.
    void awaitKey();
    void restoreTerminal();
    // Whoever showed a picture may be gone by the time the run's end is reached, so it comes
    // down first; a failure meanwhile does not replace the reason.
    template <class Reason>
    [[noreturn]] void stopWith(Reason reason);
    void resume();
    void suspend();

    RawMode raw_;
    ConsoleInput input_;
    ConsoleScreen screen_;
    SignalPipe wake_;
    bool ending_ = false;   // the run is ending: nothing more ends it
    bool leaving_ = false;  // the terminal has been given back
    int fieldDepth_ = 0;
    int stopsHeld_ = 0;
};

}  // namespace quillmar
