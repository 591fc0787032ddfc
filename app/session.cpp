#include "app/session.h"

#include <unistd.h>

#include <string_view>

#include "app/dialog.h"
#include "app/file_operation.h"
#include "app/graphics_presenter.h"
#include "app/text_presenter.h"
#include "terminal/console.h"
#include "terminal/key_codes.h"

namespace quillmar {

namespace {

constexpr int Black = 0;
constexpr int White = 15;
constexpr int HighlightBackground = 12;  // shows as red: backgrounds keep three bits
constexpr int MenuFirstRow = 5;
constexpr int FarewellPauseMs = 1000;
constexpr char FullBlock = static_cast<char>(219);

TextPresenter textPresenter;
GraphicsPresenter graphicsPresenter;

void discardPendingKeys() {
    while (keyAvailable()) {
        readKeyCode();
    }
}

void drawMenuScreen() {
    setBackground(Black);
    clearScreen();
    setForeground(White);
    writeLine(std::string{FullBlock} + " Quillmar 1.0 " + FullBlock);
    writeLine("see quillmar.txt for help");
    writeLine();
    writeLine();
    for (const auto& item : sessionState.menuItems) {
        writeLine(item);
    }
    if (sessionState.textOnly) {
        moveCursor(60, 23);
        writeText("-text only mode");
    }
    moveCursor(1, 1);
}

void writeMenuItem() {
    moveCursor(1, sessionState.menuCursor + MenuFirstRow - 1);
    writeText(sessionState.menuItems[static_cast<std::size_t>(sessionState.menuCursor - 1)]);
}

void runMenu() {
    SessionState& s = sessionState;
    s.choice = 0;
    s.menuCursor = 1;
    while (s.choice == 0) {
        setBackground(HighlightBackground);
        writeMenuItem();
        moveCursor(1, 1);
        s.lastKey = readKeyCode();
        if (s.lastKey == KeyExtended) {
            s.lastKey = readKeyCode();
            if (s.lastKey == ScanDown) {
                setBackground(Black);
                writeMenuItem();
                s.menuCursor = static_cast<std::uint8_t>(s.menuCursor % 3 + 1);
            } else if (s.lastKey == ScanUp) {
                setForeground(White);
                setBackground(Black);
                writeMenuItem();
                s.menuCursor = static_cast<std::uint8_t>((s.menuCursor + 1) % 3 + 1);
            }
        }
        if (s.lastKey == KeyEnter) {
            s.choice = s.menuCursor;
        }
    }
}

void sayGoodbye() {
    setBackground(Black);
    clearScreen();
    setForeground(White);
    writeLine("Thanks for using Quillmar 1.0");
    pauseMs(FarewellPauseMs);
    setBackground(Black);
    setForeground(White);
    sessionState.keepRunning = false;
}

ProgressPresenter& presenterForMode() {
    if (sessionState.textOnly) {
        return textPresenter;
    }
    return graphicsPresenter;
}

}  // namespace

bool textOnlyRequested(int argc, const char* const* argv) {
    // The command line is split at runs of codes up to 32, as one line, not as the shell split it.
    std::string line;
    for (int i = 1; i < argc; ++i) {
        line += argv[i];
        line += ' ';
    }
    std::size_t start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) {
        ++start;
    }
    std::size_t end = start;
    while (end < line.size() && static_cast<unsigned char>(line[end]) > 32) {
        ++end;
    }
    const std::string_view first = std::string_view(line).substr(start, end - start);
    return first == "t" || first == "T";
}

void runSession() {
    SessionState& s = sessionState;
    while (s.keepRunning) {
        discardPendingKeys();
        drawMenuScreen();
        runMenu();
        if (s.choice == 3) {
            sayGoodbye();
        } else {
            runOperationDialog();
            runFileOperation(s.choice == 1 ? Direction::Encrypt : Direction::Decrypt,
                             operationRequest, presenterForMode());
        }
    }
}

void runProgram(int argc, char** argv) {
    startConsole(STDIN_FILENO, STDOUT_FILENO, [] { abandonOperation(operationRequest); });
    sessionState.textOnly = textOnlyRequested(argc, argv);
    selectTextMode();
    sessionState.keepRunning = true;
    sessionState.menuItems = {"Encrypt", "Decrypt", "Quit"};
    runSession();
    setBackground(Black);
    setForeground(White);
    exitProcess(0);
}

}  // namespace quillmar
