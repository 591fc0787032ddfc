#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// The console's screen: the text screen model, what the terminal shows of it, and a picture
// that the graphics display may show over it.

#include <functional>
#include <string_view>

#include "terminal/screen_output.h"
#include "terminal/terminal.h"
#include "terminal/text_screen.h"

namespace quillmar {

inline constexpr int MinimumTerminalRows = ScreenRows - 1;

class ConsoleScreen {
  public:
    // stopPending: whether a break or termination waits to be acted on, which a terminal that
    // stopped reading its output must not hold off.
    ConsoleScreen(int outputFd, const OutputCharset& charset, std::function<bool()> stopPending);

    TextScreen& model() { return screen_; }
    const TextScreen& model() const { return screen_; }
    int outputFd() const { return outputFd_; }
    const OutputCharset& charset() const { return shown_.charset; }
    bool onTerminal() const { return onTerminal_; }
    TerminalSize size() const { return size_; }
    // True when the terminal is smaller than the 80 x 24 cells the screen needs (a terminal of
    // 24 rows shows the 24 of the 25 that matter, screen_output.h).
    bool tooSmall() const;

    // Bytes to the terminal; a failure's code is kept until taken. A write that a signal cuts
    // short while a stop is pending is given up, and so is every later one while it is pending:
    // the terminal shows something unknown from then on.
    void send(std::string_view bytes);
    // True once a write gave way to a pending stop.
    bool gaveWay() const { return gaveWay_; }
    // The first failed write since the last take (0 for none), cleared: the writes after it
    // fail for the same reason.
    int takeFailure();
    // Brings the terminal up to the model. While a picture is shown the model is kept, not
    // drawn: the picture covers it, and taking the picture down repaints it whole.
    void draw();
    // Everything again, picture or text, after the terminal lost what it showed.
    void showAgain();
    // The text screen whole, even under a picture.
    void repaint();
    void forgetShown() { forgetCells(shown_); }
    void forgetPen() { forgetPenAndCursor(shown_); }
    // The cursor shape that the way out gives back (DECSCUSR).
    void setTerminalCursorShape(int shape) { shown_.terminalCursorShape = shape; }
    void readSize();

    void setPictureHooks(std::function<void()> redraw, std::function<void()> takeDown);
    bool pictureShown() const { return redraw_ || takeDown_; }
    // Runs the take-down hook once and puts the text screen back.
    void takeDownPicture();
    // The cursor, colours and cursor visibility as the terminal had them, the model drawn
    // first where no picture covers it.
    void restoreTerminal();
    // True while a display hook runs: signals wait until it is done.
    bool inHook() const { return inHook_; }

  private:
    void runHook(const std::function<void()>& hook);

    int outputFd_;
    bool onTerminal_;
    TerminalSize size_;
    TextScreen screen_;
    ShownScreen shown_;
    std::function<void()> redraw_;
    std::function<void()> takeDown_;
    bool inHook_ = false;
    int failure_ = 0;
    std::function<bool()> stopPending_;
    bool gaveWay_ = false;
};

}  // namespace quillmar
