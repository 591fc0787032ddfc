#include "tests/e2e/quillmar_session.h"

#include <cstring>

namespace quillmar::test {

const std::filesystem::path& quillmarProgram() {
    static const std::filesystem::path program = QUILLMAR_PROGRAM;
    return program;
}

void QuillmarTest::startProgram(const std::vector<std::string>& arguments) {
    ASSERT_TRUE(terminal.start(quillmarProgram(), arguments, scratch.path()));
    ASSERT_TRUE(waitForMenu());
}

bool QuillmarTest::waitForMenu(Milliseconds timeout) {
    // All conditions must hold on one screen: the title, the last item, an empty row 9, the first
    // item highlighted and the cursor parked. A menu still being drawn fails at least one of them.
    return terminal.waitForScreen(
        [&] {
            return terminal.rowText(1).find("Quillmar 1.0") != std::string::npos &&
                   terminal.rowText(7) == "Quit" && terminal.rowText(9).empty() &&
                   highlightedItem() == 1 && terminal.cursor() == CursorPosition{1, 1};
        },
        "the menu with \"Encrypt\" highlighted", timeout);
}

int QuillmarTest::highlightedItem() const {
    int found = 0;
    for (int item = 1; item <= 3; ++item) {
        // Items 1 to 3 stand on rows 5 to 7, which is why waitForMenu looks for "Quit" on row 7.
        int row = item + 4;
        int length = static_cast<int>(std::strlen(MenuTexts[item]));
        int redCells = 0;
        for (int column = 1; column <= terminal.columns(); ++column) {
            if (terminal.background(column, row) == TerminalRed) {
                ++redCells;
            }
        }
        if (redCells == 0) {
            continue;
        }
        for (int column = 1; column <= length; ++column) {
            if (terminal.background(column, row) != TerminalRed ||
                terminal.foreground(column, row) != TerminalWhite) {
                return 0;
            }
        }
        // The text's own cells are known to be white on red here, so a larger count means red
        // beyond the text: "Encrypt" has 7 cells, and a bar of 8 gives 0. A second highlighted row
        // gives 0 too.
        if (redCells != length || found != 0) {
            return 0;
        }
        found = item;
    }
    return found;
}

bool QuillmarTest::waitForHighlight(int item, Milliseconds timeout) {
    return terminal.waitForScreen(
        [&] {
            return highlightedItem() == item && terminal.cursor() == CursorPosition{1, 1};
        },
        "the highlight on \"" + std::string(MenuTexts[item]) + "\"", timeout);
}

void QuillmarTest::choose(MenuItem item) {
    int target = static_cast<int>(item);
    // Counts from the first item: Encrypt needs no Down, Quit needs two. With the highlight
    // elsewhere the wait below fails and Enter is not pressed.
    for (int i = 1; i < target; ++i) {
        terminal.press(Key::Down);
    }
    ASSERT_TRUE(waitForHighlight(target));
    terminal.press(Key::Enter);
}

void QuillmarTest::typeKeys(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // An escape followed by [ or O begins a key sequence, so "\x1b[A" goes out as three plain
        // bytes. At the end of the text or before another byte it is the Escape key itself.
        bool loneEscape = bytes[i] == '\x1b' &&
                          (i + 1 == bytes.size() || (bytes[i + 1] != '[' && bytes[i + 1] != 'O'));
        if (loneEscape) {
            terminal.press(Key::Escape);
        } else {
            terminal.type(std::string_view(&bytes[i], 1));
        }
    }
}

void QuillmarTest::enterDialog(const DialogEntries& entries) {
    struct Step {
        const std::optional<std::string>& value;
        const char* prompt;
    };
    // Each prompt appears once; a long entry can push the later ones down a row.
    const Step steps[] = {{entries.input, "Inputfile:"},
                          {entries.output, "Outputfile:"},
                          {entries.password, "Password:"},
                          {entries.passwordAgain, "Re-enter password:"}};
    for (const auto& step : steps) {
        // The first absent entry ends the dialog at its prompt; later ones are ignored even when
        // set.
        if (!step.value) {
            return;
        }
        ASSERT_TRUE(terminal.waitForScreen([&] { return screenContains(step.prompt); },
                                           std::string("the prompt ") + step.prompt, 30s));
        typeKeys(*step.value);
        terminal.press(Key::Enter);
    }
}

void QuillmarTest::runDialogAtRows(MenuItem item, const DialogEntries& entries, int rows) {
    DialogEntries first = entries;
    // Without the repeated password runDialog stops early, leaving the last prompt open for the
    // resize.
    first.passwordAgain.reset();
    runDialog(item, first);
    ASSERT_TRUE(terminal.waitForScreen([&] { return screenContains("Re-enter password:"); },
                                       "the prompt Re-enter password:", 30s));
    typeKeys(entries.passwordAgain.value_or(""));
    if (rows != 25) {
        terminal.resize(80, rows);
    }
    terminal.press(Key::Enter);
}

void QuillmarTest::enlargeWhenAsked(Milliseconds timeout) {
    // At 24 rows or more no request is expected, and waiting for one would only time out.
    if (terminal.rows() >= 24) {
        return;
    }
    ASSERT_TRUE(terminal.waitForScreen([&] { return screenContains("Please enlarge"); },
                                       "the request for a larger terminal", timeout));
    terminal.resize(80, 25);
}

void QuillmarTest::runOperation(MenuItem item, const std::string& input, const std::string& output,
                                const std::string& password) {
    runDialog(item, {input, output, password, password});
    ASSERT_TRUE(waitForFinished());
    // The menu must be back before returning, since choose counts its key presses from a fresh
    // one.
    ASSERT_TRUE(waitForMenu());
}

void QuillmarTest::quit() {
    choose(MenuItem::Quit);
    expectExit(0);
}

void QuillmarTest::expectExit(int code, Milliseconds timeout) {
    EXPECT_EQ(terminal.waitForExit(timeout), code) << terminal.screenDump();
    EXPECT_TRUE(terminal.cookedMode());
    EXPECT_EQ(terminal.terminalModeChanges(), "");
    if (terminal.cursorStyle() != -1) {
        EXPECT_EQ(terminal.cursorStyle(), terminal.cursorStyleBefore())
            << "the terminal's own cursor shape back";
    }
}

}  // namespace quillmar::test
