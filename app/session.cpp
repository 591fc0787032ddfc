/*
 * Runs the program from start to farewell: runProgram prepares the console and gives runToEnd the
 * session's work and its abandon action. Session::run then repeats menu, dialog and file operation
 * until Quit clears keepRunning. The menu functions share SessionState: runMenu moves menuCursor
 * and sets choice, which run() reads to pick the direction.
 */
#include "app/session.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "app/dialog.h"
#include "app/failure_policy.h"
#include "app/file_operation.h"
#include "app/graphics_presenter.h"
#include "app/program_arguments.h"
#include "app/text_presenter.h"
#include "terminal/console.h"
#include "terminal/key_codes.h"
#include "terminal/terminal.h"

namespace quillmar {

namespace {

constexpr int Black = 0;
constexpr int White = 15;
constexpr int HighlightBackground = 12;  // shows as red: backgrounds keep three bits
// drawMenuScreen writes four lines above the items, so they begin on row 5; the two must change
// together.
constexpr int MenuFirstRow = 5;
constexpr int FarewellPauseMs = 1000;
constexpr char FullBlock = static_cast<char>(219);

// The menu and the dialog need the whole 80 x 25 screen: on a smaller terminal the program asks
// for more room and waits.
std::string enlargeRequest(TerminalSize size) {
    return "Please enlarge the terminal to 80x25 (now " + std::to_string(size.columns) + "x" +
           std::to_string(size.rows) + "); Ctrl-C quits.";
}

void waitForRoom() {
    waitUntilTerminalFits(enlargeRequest);
}

// Keeps keys typed during the previous operation from working the new menu.
void discardPendingKeys() {
    while (keyAvailable()) {
        readKeyCode();
    }
}

void drawMenuScreen(const SessionState& session) {
    setBackground(Black);
    clearScreen();
    setForeground(White);
    writeLine(std::string{FullBlock} + " Quillmar 1.0 " + FullBlock);
    writeLine("see quillmar.txt for help");
    writeLine();
    writeLine();
    for (const auto& item : session.menuItems) {
        writeLine(item);
    }
    if (session.textOnly) {
        moveCursor(60, 23);
        writeText("-text only mode");
    }
    moveCursor(1, 1);
}

// The cursor counts from 1: at 2 it writes item index 1 on row 6. The colours are the caller's.
void writeMenuItem(const SessionState& s) {
    moveCursor(1, s.menuCursor + MenuFirstRow - 1);
    writeText(s.menuItems[static_cast<std::size_t>(s.menuCursor - 1)]);
}

void runMenu(SessionState& s) {
    s.choice = 0;
    s.menuCursor = 1;
    while (s.choice == 0) {
        setBackground(HighlightBackground);
        writeMenuItem(s);
        moveCursor(1, 1);
        s.lastKey = readKeyCode();
        if (s.lastKey == KeyExtended) {
            // An extended key arrives as two codes; the second tells which key it is.
            s.lastKey = readKeyCode();
            if (s.lastKey == ScanDown) {
                setBackground(Black);
                writeMenuItem(s);
                // Wraps downwards: 1 to 2, 2 to 3, and 3 % 3 + 1 back to 1.
                s.menuCursor = static_cast<std::uint8_t>(s.menuCursor % 3 + 1);
            } else if (s.lastKey == ScanUp) {
                setForeground(White);
                setBackground(Black);
                writeMenuItem(s);
                // Adding 1 before the remainder steps back by one: 1 gives 3, 2 gives 1, 3 gives
                // 2.
                s.menuCursor = static_cast<std::uint8_t>((s.menuCursor + 1) % 3 + 1);
            }
        }
        if (s.lastKey == KeyEnter) {
            s.choice = s.menuCursor;
        }
    }
}

void sayGoodbye(SessionState& session) {
    setBackground(Black);
    clearScreen();
    setForeground(White);
    writeLine("Thanks for using Quillmar 1.0");
    pauseMs(FarewellPauseMs);
    setBackground(Black);
    setForeground(White);
    session.keepRunning = false;
}

}  // namespace

bool textOnlyRequested(int argc, const char* const* argv) {
    std::string line;
    const std::string_view first = firstCommandWord(argc, argv, line);
    return first == "t" || first == "T";
}

Session::Session(bool textOnly) {
    state_.textOnly = textOnly;
    state_.keepRunning = true;
    // The order is fixed: run() takes choice 1 as Encrypt, 2 as Decrypt and 3 as Quit.
    state_.menuItems = {"Encrypt", "Decrypt", "Quit"};
}

ProgressPresenter& Session::presenterForMode() {
    if (state_.textOnly) {
        return textPresenter_;
    }
    return graphicsPresenter_;
}

void Session::run() {
    SessionState& s = state_;
    while (s.keepRunning) {
        discardPendingKeys();
        waitForRoom();
        drawMenuScreen(s);
        runMenu(s);
        if (s.choice == 3) {
            sayGoodbye(s);
        } else {
            // The terminal may have shrunk while the menu waited, and the dialog needs the full
            // screen as well.
            waitForRoom();
            runOperationDialog(request_);
            runFileOperation(s.choice == 1 ? Direction::Encrypt : Direction::Decrypt, request_,
                             presenterForMode());
        }
    }
}

int runProgram(int argc, char** argv) {
    // Runs first here: a file opened later would otherwise take a free descriptor from 0 to 2 and
    // be used as standard input or output.
    openMissingStandardDescriptors();
    Session session(textOnlyRequested(argc, argv));
    startConsole(STDIN_FILENO, STDOUT_FILENO);
    return runToEnd(
        [&session] {
            selectTextMode();
            session.run();
            setBackground(Black);
            setForeground(White);
        },
        [&session] { session.abandon(); });
}

}  // namespace quillmar
