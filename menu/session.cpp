/*
 * Shows the menu, reads keys until an entry is confirmed and starts the operation chosen, over and
 * over until Quit. runProgram builds the console, then the session that refers to it, and hands
 * runToEnd both the run itself and the way to abandon it. Session::run takes one SessionState
 * through the helpers: drawMenuScreen paints the items, runMenu moves the highlight and leaves its
 * result in choice, and run acts on that. The request goes to the dialog first and then to the
 * file operation.
 */
#include "menu/session.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "menu/dialog.h"
#include "menu/failure_policy.h"
#include "menu/file_operation.h"
#include "menu/graphics_presenter.h"
#include "menu/program_arguments.h"
#include "menu/text_presenter.h"
#include "terminal/console.h"
#include "terminal/key_codes.h"
#include "terminal/terminal.h"

namespace quillmar {

namespace {

constexpr int Black = 0;
constexpr int White = 15;
constexpr int HighlightBackground = 12;  // shows as red: backgrounds keep three bits
// The title, the help line and two blank lines fill rows 1 to 4; a line added above the items in
// drawMenuScreen has to move this too.
constexpr int MenuFirstRow = 5;
constexpr int FarewellPauseMs = 1000;
constexpr char FullBlock = static_cast<char>(219);

// The menu and the dialog need 80 x 24 cells of the 80 x 25 screen: on a smaller terminal the
// program asks for more room and waits.
std::string enlargeRequest(TerminalSize size) {
    return "Please enlarge the terminal to 80x24 (now " + std::to_string(size.columns) + "x" +
           std::to_string(size.rows) + "); Ctrl-C quits.";
}

void waitForRoom(Console& console) {
    console.waitUntilTerminalFits(enlargeRequest);
}

// Keys typed while an operation ran would otherwise act on the next menu.
void discardPendingKeys(Console& console) {
    while (console.keyAvailable()) {
        console.readKeyCode();
    }
}

void drawMenuScreen(Console& console, const SessionState& session) {
    console.setBackground(Black);
    console.clearScreen();
    console.setForeground(White);
    console.writeLine(std::string{FullBlock} + " Quillmar 1.0 " + FullBlock);
    console.writeLine("see quillmar.txt for help");
    console.writeLine();
    console.writeLine();
    for (const auto& item : session.menuItems) {
        console.writeLine(item);
    }
    if (session.textOnly) {
        console.moveCursor(60, 23);
        console.writeText("-text only mode");
    }
    console.moveCursor(1, 1);
}

// Rewrites the current item in the background the caller has set, which both highlights and
// restores it. menuCursor must be 1 to 3, since it also gives the index.
void writeMenuItem(Console& console, const SessionState& s) {
    console.moveCursor(1, s.menuCursor + MenuFirstRow - 1);
    console.writeText(s.menuItems[static_cast<std::size_t>(s.menuCursor - 1)]);
}

void runMenu(Console& console, SessionState& s) {
    s.choice = 0;
    s.menuCursor = 1;
    while (s.choice == 0) {
        console.setBackground(HighlightBackground);
        writeMenuItem(console, s);
        console.moveCursor(1, 1);
        s.lastKey = console.readKeyCode();
        if (s.lastKey == KeyExtended) {
            s.lastKey = console.readKeyCode();
            if (s.lastKey == ScanDown) {
                console.setBackground(Black);
                writeMenuItem(console, s);
                // 1 goes to 2, 2 to 3, and 3 wraps to 1.
                s.menuCursor = static_cast<std::uint8_t>(s.menuCursor % 3 + 1);
            } else if (s.lastKey == ScanUp) {
                console.setForeground(White);
                console.setBackground(Black);
                writeMenuItem(console, s);
                // Adding 1 before the remainder steps back without going below zero: 1 gives 2 % 3
                // + 1 = 3, and 3 gives 4 % 3 + 1 = 2.
                s.menuCursor = static_cast<std::uint8_t>((s.menuCursor + 1) % 3 + 1);
            }
        }
        if (s.lastKey == KeyEnter) {
            s.choice = s.menuCursor;
        }
    }
}

void sayGoodbye(Console& console, SessionState& session) {
    console.setBackground(Black);
    console.clearScreen();
    console.setForeground(White);
    console.writeLine("Thanks for using Quillmar 1.0");
    console.pauseMs(FarewellPauseMs);
    console.setBackground(Black);
    console.setForeground(White);
    session.keepRunning = false;
}

}  // namespace

bool textOnlyRequested(int argc, const char* const* argv) {
    std::string line;
    // The view may point into line, so line has to outlive the comparison.
    const std::string_view first = firstCommandWord(argc, argv, line);
    return first == "t" || first == "T";
}

Session::Session(Console& console, bool textOnly)
    : console_(console), textPresenter_(console), graphicsPresenter_(console) {
    state_.textOnly = textOnly;
    state_.keepRunning = true;
    // The order fixes the meaning of choice: run() takes 1 as Encrypt and 3 as Quit.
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
    Console& console = console_;
    while (s.keepRunning) {
        discardPendingKeys(console);
        waitForRoom(console);
        drawMenuScreen(console, s);
        runMenu(console, s);
        if (s.choice == 3) {
            sayGoodbye(console, s);
        } else {
            // The terminal may have been made smaller while the menu waited for a key.
            waitForRoom(console);
            runOperationDialog(console, request_);
            runFileOperation(console, s.choice == 1 ? Direction::Encrypt : Direction::Decrypt,
                             request_, presenterForMode());
        }
    }
}

int runProgram(int argc, char** argv) {
    openMissingStandardDescriptors();
    Console console(STDIN_FILENO, STDOUT_FILENO);
    Session session(console, textOnlyRequested(argc, argv));
    return runToEnd(
        console,
        [&] {
            console.selectTextMode();
            session.run();
            console.setBackground(Black);
            console.setForeground(White);
        },
        [&session] { session.abandon(); });
}

}  // namespace quillmar
