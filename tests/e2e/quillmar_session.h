#pragma once
// The program under test in its terminal, with the steps a user takes: the menu, the dialog's
// entries, and the checks every run ends with.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"
#include "tests/support/terminal_harness.h"

namespace quillmar::test {

const std::filesystem::path& quillmarProgram();

// Names the cases of a table after their name field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& test) const {
        return test.param.name;
    }
};

// The program's colours as the terminal's palette holds them: its red (4 among the PC's
// colours) is the terminal's entry 1; black and white keep their numbers.
inline const TerminalColour TerminalBlack{TerminalColour::Kind::Indexed, 0};
inline const TerminalColour TerminalRed{TerminalColour::Kind::Indexed, 1};
inline const TerminalColour TerminalWhite{TerminalColour::Kind::Indexed, 15};

enum class MenuItem { Encrypt = 1, Decrypt = 2, Quit = 3 };
inline const char* const MenuTexts[] = {"", "Encrypt", "Decrypt", "Quit"};

// What the user types into the dialog; a field left out is not reached. Passwords are the
// bytes as the terminal sends them (an arrow key is its escape sequence).
struct DialogEntries {
    std::optional<std::string> input{};
    std::optional<std::string> output{};
    std::optional<std::string> password{};
    std::optional<std::string> passwordAgain{};
};

class QuillmarTest : public ::testing::Test {
  protected:
    // A new terminal for a further run of the program; the last one is closed.
    void restartTerminal(TerminalOptions options = {}) { harness_.emplace(std::move(options)); }

    // Starts the program in the scratch directory and waits for its menu.
    void startProgram(const std::vector<std::string>& arguments = {"t"});
    bool waitForMenu(Milliseconds timeout = 10s);

    // The item shown white on red (only its own cells), or 0 when the menu shows no single
    // well-formed highlight.
    int highlightedItem() const;
    // Until the menu waits for a key (cursor at column 1, row 1) with this item highlighted.
    bool waitForHighlight(int item, Milliseconds timeout = 5s);

    // From a fresh menu: moves to the item and presses Enter.
    void choose(MenuItem item);
    // Types the given entries, each after its prompt has appeared.
    void enterDialog(const DialogEntries& entries);
    // choose, then enterDialog.
    void runDialog(MenuItem item, const DialogEntries& entries) {
        choose(item);
        enterDialog(entries);
    }
    // The dialog is entered at 25 rows and the terminal shrinks to rows before the last Enter,
    // so that the operation runs at that size; below 24 rows the terminal gets its 25 rows back
    // once the program asks for them (enlargeWhenAsked).
    void runDialogAtRows(MenuItem item, const DialogEntries& entries, int rows);
    void enlargeWhenAsked(Milliseconds timeout = 60s);
    // Types bytes; a lone Escape among them is followed by a pause, as a person would type it.
    void typeKeys(const std::string& bytes);

    // Waits for the rows a text-only operation writes from row 13, up to "Finished.".
    bool waitForFinished(Milliseconds timeout = 30s) {
        return terminal.waitForText(17, "Finished.", timeout);
    }
    // Runs one whole operation, from the menu back to the menu.
    void runOperation(MenuItem item, const std::string& input, const std::string& output,
                      const std::string& password);

    // Quits from a fresh menu and checks the exit.
    void quit();
    // Waits for the exit, checks its code and that the terminal modes and cursor shape are back
    // as they were.
    void expectExit(int code, Milliseconds timeout = 15s);

    bool screenContains(const std::string& text) const {
        return terminal.screenText().find(text) != std::string::npos;
    }
    std::filesystem::path file(const std::string& name) const { return scratch / name; }

    test::ScratchDirectory scratch;

  private:
    std::optional<TerminalHarness> harness_{std::in_place};

  protected:
    TerminalHarness& terminal = *harness_;
};

}  // namespace quillmar::test
