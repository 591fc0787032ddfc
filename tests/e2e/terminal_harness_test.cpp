// The harness against a small program of known behaviour.

#include "tests/support/terminal_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/scratch_directory.h"

namespace quillmar::test {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path FixtureProgram = QUILLMAR_E2E_FIXTURE;

TerminalColour indexed(int index) {
    return {TerminalColour::Kind::Indexed, index};
}

class HarnessTest : public ::testing::Test {
  protected:
    void startFixture(TerminalOptions options = {}) {
        terminal = std::make_unique<TerminalHarness>(std::move(options));
        ASSERT_TRUE(terminal->start(FixtureProgram, {}, scratch.path()));
        // Keys are sent only once the fixture reports ready, so a test cannot type ahead of its
        // setup.
        ASSERT_TRUE(terminal->waitForText(10, "ready"));
    }

    // Runs a wait that is meant to fail, and returns the failure messages it recorded.
    std::vector<std::string> failuresOf(const std::function<bool()>& wait) {
        ::testing::TestPartResultArray results;
        // Declared outside the block because the result is checked after the reporter is gone.
        // Inside it, a failure of that check would be intercepted along with the expected ones and
        // the test would not fail.
        bool succeeded;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &results);
            succeeded = wait();
        }
        EXPECT_FALSE(succeeded);
        std::vector<std::string> messages;
        for (int i = 0; i < results.size(); ++i) {
            // Copied into strings, since the recorded results end with this call.
            messages.emplace_back(results.GetTestPartResult(i).message());
        }
        return messages;
    }

    // Declared before the terminal and so destroyed after it: the directory outlives the program
    // running in it.
    test::ScratchDirectory scratch;
    std::unique_ptr<TerminalHarness> terminal;
};

TEST_F(HarnessTest, ReadsCellsColoursAndCursor) {
    startFixture();
    EXPECT_EQ(terminal->character(1, 1), U'\u2588');
    EXPECT_EQ(terminal->rowText(1), "\u2588 fixture");
    // Columns 4 to 10 of row 3. "Hello" fills 5 to 9, so column 9 is still red and column 10
    // already has the default background.
    EXPECT_EQ(terminal->text(3, 4, 10), " Hello ");
    EXPECT_EQ(terminal->foreground(5, 3), indexed(15));
    EXPECT_EQ(terminal->background(9, 3), indexed(1));
    EXPECT_EQ(terminal->background(10, 3).kind, TerminalColour::Kind::Default);
    EXPECT_EQ(terminal->rowText(15), "size:80x25 px:0x0");
    EXPECT_EQ(terminal->cursor(), (CursorPosition{2, 20}));
    EXPECT_THAT(terminal->screenDump(), HasSubstr("10|ready"));
}

TEST_F(HarnessTest, SendsKeysAsAnXtermDoes) {
    startFixture();
    terminal->press(Key::Up);
    terminal->press(Key::Down);
    terminal->press(Key::Right);
    terminal->press(Key::Left);
    terminal->press(Key::Escape);
    terminal->press(Key::F1);
    terminal->press(Key::Enter);
    terminal->press(Key::Backspace);
    terminal->press(Key::Tab);
    terminal->press(Key::CtrlC);
    terminal->type("A");
    // The bytes in hex, in the order pressed: the arrows are 1b5b41 to 1b5b44, Escape a lone 1b,
    // F1 1b4f50, Enter 0d, Backspace 7f, Tab 09, Ctrl-C 03 and A 41. Ctrl-C arrives as a byte
    // because the fixture has the terminal in raw mode; otherwise it would raise a signal.
    EXPECT_TRUE(terminal->waitForText(12, "keys:1b5b411b5b421b5b431b5b441b1b4f500d7f090341"));
}

TEST_F(HarnessTest, ReportsExitCodeAndRestoredModes) {
    startFixture();
    // Shows that the fixture did change the modes; without this, the checks after the exit would
    // pass for a program that never touched them.
    EXPECT_FALSE(terminal->cookedMode());
    terminal->type("q");
    EXPECT_EQ(terminal->waitForExit(), 3);
    EXPECT_TRUE(terminal->cookedMode());
    EXPECT_EQ(terminal->terminalModeChanges(), "");
    EXPECT_EQ(terminal->rowText(20), "bye");
    EXPECT_EQ(terminal->cursor(), (CursorPosition{1, 21}));
    EXPECT_GT(terminal->exitMaxResidentKiB(), 0);
}

TEST_F(HarnessTest, NoticesModesLeftRaw) {
    startFixture();
    terminal->type("x");
    EXPECT_EQ(terminal->waitForExit(), 4);
    EXPECT_FALSE(terminal->cookedMode());
    // The local flags hold line editing and echo, which raw mode turns off, so the report must
    // name that field.
    EXPECT_THAT(terminal->terminalModeChanges(), HasSubstr("c_lflag"));
}

TEST_F(HarnessTest, ReportsASignalAsOneHundredTwentyEightPlusItsNumber) {
    startFixture();
    terminal->type("a");
    // The shell's convention: SIGABRT is 6 on Linux, giving 134.
    EXPECT_EQ(terminal->waitForExit(), 128 + SIGABRT);
}

TEST_F(HarnessTest, LetsLibvtermAnswerDeviceAttributes) {
    startFixture();
    terminal->type("s");
    EXPECT_TRUE(terminal->waitForText(14, "da:?1;2c"));
}

TEST_F(HarnessTest, AnswersAsASixelTerminalWithAPixelSize) {
    TerminalOptions options;
    options.sixel = true;
    options.pixelWidth = 800;
    options.pixelHeight = 500;
    startFixture(options);
    EXPECT_EQ(terminal->rowText(15), "size:80x25 px:800x500");
    terminal->type("s");
    // The 4 in this reply announces sixel graphics; the plain terminal's answer in the test above
    // lacks it.
    ASSERT_TRUE(terminal->waitForText(14, "da:?63;1;2;4c"));
    terminal->type("p");
    // The reply gives height before width, the reverse of the size row, so 800 by 500 reads
    // 500;800.
    ASSERT_TRUE(terminal->waitForText(14, "px:4;500;800t"));
    terminal->type("i");
    ASSERT_TRUE(terminal->waitForText(16, "image"));
    auto images = terminal->sixelImages();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], "q#0;2;100;0;0#0~~~~");
}

TEST_F(HarnessTest, TimeOutFailsWithTheScreen) {
    startFixture();
    // The text never comes, so the short limit is simply how long this test waits.
    auto failures = failuresOf([&] { return terminal->waitForText(10, "never", 200ms); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr("Timed out"));
    EXPECT_THAT(failures[0], HasSubstr("10|ready"));
}

TEST_F(HarnessTest, WaitStopsWhenTheProgramHasEnded) {
    startFixture();
    terminal->type("q");
    // The limit is far longer than the program lives: the wait has to end on the exit and say so,
    // with the code 3 that "q" gives, instead of reporting a timeout.
    auto failures = failuresOf([&] { return terminal->waitForText(10, "never", 30s); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr("ended (exit code 3)"));
}

TEST_F(HarnessTest, KillsTheProgramWhenDone) {
    startFixture();
    // Taken before the reset, which destroys the harness that knows it.
    pid_t pid = terminal->pid();
    terminal.reset();
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // had waited for would still be found, so -1 shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace quillmar::test
