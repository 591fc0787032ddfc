#pragma once
// The console: an 80 x 25 colour text screen on the terminal, key codes, line input and pauses,
// over a pair of file descriptors. One console is live at a time, as the process's signals
// reach one (terminal_state.h).
//
// A console call ends the run by throwing (terminal/console_stop.h): a break request, a signal
// that ends the program, or IoFailure when its writes to the terminal failed. The program's top
// catches it, decides the last line and the exit status, and calls leave.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "codepage/output_charset.h"
#include "process/monotonic_clock.h"
#include "secrets/secret_buffer.h"
#include "terminal/locale_charset.h"
#include "terminal/terminal.h"
#include "terminal/text_screen.h"

namespace quillmar {

class ConsoleCore;

// The longest wait for the terminal's replies to a query.
inline constexpr int TerminalQueryTimeoutMs = 300;

// A masked entry's place: after every key the field is redrawn as blankWidth blanks from
// (column, row), then the asterisks, each placed by moveCursor. A key that would take the
// secret past maxBytes is ignored.
struct MaskedField {
    int column;
    int row;
    int blankWidth;
    std::size_t maxBytes;
};

class Console {
  public:
    // Takes over the terminal on these descriptors (raw input, signal handling) until leave()
    // or the end of the object. Descriptors that are not a terminal (pipes in tests) are used
    // as they are. The screen is written in charset, the locale's unless given. Every wait the
    // console times (pauses, replies, the lone Escape) is measured on clock.
    Console(int inputFd, int outputFd, const OutputCharset& charset = localeOutputCharset(),
            const process::MonotonicClock& clock = process::systemClock());
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The way out, whatever ended the run: takes down a picture, puts lastLine (when given) at
    // the cursor and ends its line, and gives the terminal back as it was. Afterwards no console
    // call ends the run.
    void leave(std::string_view lastLine = {});

    void selectTextMode();
    void clearScreen();
    void moveCursor(int column, int row);
    void setForeground(int colour);
    void setBackground(int colour);
    // Text is in the PC character set, one byte a character.
    void writeText(std::string_view text);
    void writeLine(std::string_view text = {});

    // Key codes: Enter 13, Backspace 8, Escape 27; an extended key gives 0, then its scan code.
    bool keyAvailable();
    std::uint8_t readKeyCode();
    // Echoed line of at most 126 characters; Backspace erases one, Escape all; other control
    // codes and extended keys are ignored. The result is the bytes typed (UTF-8 on a UTF-8
    // terminal); the echo shows each character through the PC character set (MissingGlyph for
    // one it lacks). While the line is full, fullNote (when given) stands on the row below the
    // echo, further keys ring the bell, and Backspace makes room again.
    std::string readLine(std::string_view fullNote = {});
    // A masked entry: every key but Backspace and Enter becomes part of target, a PC code as
    // its byte, an extended key as 0 and its scan code, a character as the bytes a password
    // takes from it (its PC byte, or else its UTF-8 bytes). One asterisk stands for each code
    // or character, which one Backspace removes whole. target's old contents are overwritten
    // first; it is secret memory, and what it held is wiped wherever it goes.
    void readMaskedLine(SecretBuffer& target, const MaskedField& field);

    void pauseMs(int milliseconds);

    const TextScreen& textScreen() const;

    // For the graphics display, which shares the terminal (its size, whether it is one).
    int outputFd() const;
    // The terminal's character set: what may be written to it (writeTerminal) as itself.
    const OutputCharset& outputCharset() const;
    // The terminal's size as last read (at the start and after every resize).
    TerminalSize terminalSize() const;

    // While the terminal is smaller than 80 x 25 cells: shows request (given the terminal's
    // size) on a cleared terminal and waits for a resize that makes room, then shows the text
    // screen again. Ctrl-C meanwhile is a break request, acted on at once; other keys are
    // dropped.
    void waitUntilTerminalFits(const std::function<std::string(TerminalSize)>& request);
    // Raw bytes straight to the terminal, bypassing the text screen.
    void writeTerminal(std::string_view bytes);
    // True while a resize of the terminal waits to be acted on (by the next console call, or
    // serviceBreak): a frame made for the size before it must not be drawn, since acting on it
    // redraws the picture at the new size.
    bool resizePending() const;
    // Sends the queries and gathers the terminal's replies until the reply to the primary
    // device attributes request (which every terminal answers, so send it last) or until the
    // time-out. Keys typed meanwhile are kept as keys; the replies never reach them. Where
    // more than one terminal answers (a multiplexer and the terminal outside it), the replies
    // are gathered until that many device attributes replies have come.
    std::string queryTerminal(std::string_view queries, int timeoutMs,
                              int deviceAttributeReplies = 1);
    // Puts the text screen on the terminal again, cell by cell, even while a picture is shown.
    void repaintTextScreen();

    // While a picture is shown over the text screen: redraw replaces the text repaint after a
    // resize or a resume, and takeDown removes the picture. Every way out of the run and
    // selectTextMode call takeDown and then forget both. Meanwhile console calls change the
    // text screen without drawing it; taking the picture down repaints it.
    void setDisplayHooks(std::function<void()> redraw, std::function<void()> takeDown);

    // Acts now on a pending break request (Ctrl-C typed, SIGINT, end of input) or termination
    // signal; for long work that makes no console call, and for a blocking call elsewhere (a
    // file open or write that waits on a FIFO) that a signal interrupted.
    void serviceBreak();
    // A break request from elsewhere (the graphics window was closed).
    void requestBreak();

    // For as long as it lives, a break request or a termination signal is not acted on by the
    // console's calls but kept for the first call after it: a result already in place is shown
    // as done before the run ends.
    class StopsHeld {
      public:
        explicit StopsHeld(Console& console);
        ~StopsHeld();
        StopsHeld(const StopsHeld&) = delete;
        StopsHeld& operator=(const StopsHeld&) = delete;

      private:
        Console& console_;
    };

  private:
    std::unique_ptr<ConsoleCore> core_;
};

}  // namespace quillmar
