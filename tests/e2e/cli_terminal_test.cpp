// quillmar-cli at a real terminal: the password asked on it without echo, the way out of the
// prompt by Ctrl-C, and the progress line on standard error.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/terminal_harness.h"

namespace quillmar::test {
namespace {

using test::readFile;
using test::writeFile;

const std::filesystem::path Cli = QUILLMAR_CLI;

class CliAtTerminalTest : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& arguments) {
        ASSERT_TRUE(terminal.start(Cli, arguments, scratch.path()));
    }
    void answer(int row, const std::string& prompt, const std::string& typed) {
        ASSERT_TRUE(terminal.waitForText(row, prompt));
        terminal.type(typed);
        terminal.press(Key::Enter);
    }
    void expectModesBack() {
        EXPECT_TRUE(terminal.cookedMode());
        EXPECT_EQ(terminal.terminalModeChanges(), "");
    }

    test::ScratchDirectory scratch;
    TerminalHarness terminal;
};

TEST_F(CliAtTerminalTest, EncryptAsksTwiceWithoutEchoThenDecryptOnce) {
    writeFile(scratch / "notes", std::string_view("meet at noon"));
    start({"encrypt", "notes"});
    answer(1, "Password:", "s\xc3\xa9same");
    answer(2, "Re-enter password:", "s\xc3\xa9same");
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.screenDump();
    EXPECT_EQ(terminal.screenText().find("same"), std::string::npos) << terminal.screenDump();
    expectModesBack();
    std::filesystem::remove(scratch / "notes");

    TerminalHarness again;
    ASSERT_TRUE(again.start(Cli, {"decrypt", "notes.qm"}, scratch.path()));
    ASSERT_TRUE(again.waitForText(1, "Password:"));
    again.type("s\xc3\xa9same");
    again.press(Key::Enter);
    EXPECT_EQ(again.waitForExit(), 0) << again.screenDump();
    EXPECT_EQ(again.rowText(2), "");
    const auto back = readFile(scratch / "notes");
    EXPECT_EQ(std::string(back.begin(), back.end()), "meet at noon");
}

TEST_F(CliAtTerminalTest, EntriesThatDifferWriteNothing) {
    writeFile(scratch / "notes", std::string_view("x"));
    start({"encrypt", "notes"});
    answer(1, "Password:", "one");
    answer(2, "Re-enter password:", "two");
    EXPECT_EQ(terminal.waitForExit(), 2);
    EXPECT_EQ(terminal.rowText(3), "quillmar-cli: the passwords do not match");
    EXPECT_FALSE(std::filesystem::exists(scratch / "notes.qm"));
    expectModesBack();
}

// One signal of each class at the prompt: a break typed, a termination, a crash sent from
// outside (whose handler puts the echo back, as nothing is unwound).
struct PromptSignal {
    const char* name;
    int signal;  // SIGINT: Ctrl-C typed

    friend void PrintTo(const PromptSignal& c, std::ostream* out) { *out << c.name; }
};

class SignalAtPromptTest : public CliAtTerminalTest,
                           public ::testing::WithParamInterface<PromptSignal> {};

TEST_P(SignalAtPromptTest, EndsByTheSignalWithEchoBack) {
    writeFile(scratch / "notes", std::string_view("x"));
    const test::CrashSignalsToTheProgram crashesAsReleased;
    start({"encrypt", "notes"});
    ASSERT_TRUE(terminal.waitForText(1, "Password:"));
    terminal.type("hal");
    if (GetParam().signal == SIGINT) {
        terminal.press(Key::CtrlC);
    } else {
        ASSERT_EQ(::kill(terminal.pid(), GetParam().signal), 0);
    }
    EXPECT_EQ(terminal.waitForExit(), 128 + GetParam().signal);
    EXPECT_FALSE(std::filesystem::exists(scratch / "notes.qm"));
    expectModesBack();
}

INSTANTIATE_TEST_SUITE_P(Classes, SignalAtPromptTest,
                         ::testing::Values(PromptSignal{"CtrlC", SIGINT},
                                           PromptSignal{"Sigusr1", SIGUSR1},
                                           PromptSignal{"SigsegvSent", SIGSEGV}),
                         [](const auto& param) { return std::string(param.param.name); });
// Ctrl-Z at the prompt gives the shell a terminal that echoes; the run resumed takes the echo off
// again before the password is typed, so that it never shows.
TEST_F(CliAtTerminalTest, StoppedAtThePromptTheEchoIsBackAndOffAgainOnResume) {
    writeFile(scratch / "notes", std::string_view("x"));
    start({"encrypt", "notes"});
    ASSERT_TRUE(terminal.waitForText(1, "Password:"));
    ASSERT_TRUE(terminal.waitForScreen([&] { return !terminal.cookedMode(); }, "echo off"));
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.waitForScreen([&] { return terminal.cookedMode(); }, "echo back"));
    ::kill(terminal.pid(), SIGCONT);
    ASSERT_TRUE(terminal.waitForScreen([&] { return !terminal.cookedMode(); }, "echo off again"));
    answer(1, "Password:", "sesame");
    answer(2, "Re-enter password:", "sesame");
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.screenDump();
    EXPECT_EQ(terminal.screenText().find("sesame"), std::string::npos) << terminal.screenDump();
    expectModesBack();
}

TEST_F(CliAtTerminalTest, AContainerIsWrittenToATerminalByNoName) {
    writeFile(scratch / "notes", std::string_view("x"));
    writeFile(scratch / "pw", std::string_view("pw\n"));
    for (const std::string name : {"/dev/tty", "/dev/stdout", "-"}) {
        TerminalHarness run;
        ASSERT_TRUE(run.start(Cli, {"encrypt", "--password-file", "pw", "notes", "-o", name},
                              scratch.path()));
        EXPECT_EQ(run.waitForExit(), 4) << name;
        EXPECT_EQ(run.rowText(1), "quillmar-cli: " + (name == "-" ? "standard output" : name) +
                                      ": is a terminal; a container is not written to one")
            << run.screenDump();
        EXPECT_EQ(run.screenText().find("QM1"), std::string::npos) << run.screenDump();
    }
}

TEST_F(CliAtTerminalTest, PlaintextTypedAtTheTerminalIsAskedToEndWithCtrlD) {
    writeFile(scratch / "pw", std::string_view("pw\n"));
    start({"encrypt", "--password-file", "pw", "-", "-o", "typed.qm"});
    ASSERT_TRUE(
        terminal.waitForText(1, "quillmar-cli: reading from the terminal; end with Ctrl-D"));
    terminal.type("typed text");
    terminal.press(Key::Enter);
    terminal.type("\x04");
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.screenDump();
    EXPECT_EQ(readFile(scratch / "typed.qm").size(), std::string("typed text\n").size() + 6);
}

// A slow pipe by name keeps the job running long enough for the line to show; it names the
// input, counts bytes and the rate, and is gone when the job ends.
TEST_F(CliAtTerminalTest, ProgressLineWhileAJobRunsAndGoneAfter) {
    writeFile(scratch / "pw", std::string_view("pw\n"));
    const auto fifo = scratch / "slow";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    start({"encrypt", "--password-file", "pw", "slow", "-o", "slow.qm"});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string block(1 << 20, 'z');
    // Fed a block at each look at the screen until the line shows: the job runs as long as it
    // takes the meter to draw, however slow the machine.
    EXPECT_TRUE(terminal.waitForScreen(
        [&] {
            const std::string row = terminal.rowText(1);
            if (row.starts_with("slow  ") && row.find(" MiB/s") != std::string::npos) {
                return true;
            }
            EXPECT_EQ(::write(writer, block.data(), block.size()),
                      static_cast<ssize_t>(block.size()));
            return false;
        },
        "the progress line"))
        << terminal.screenDump();
    ::close(writer);
    EXPECT_EQ(terminal.waitForExit(), 0) << terminal.screenDump();
    EXPECT_EQ(terminal.rowText(1), "");
}

TEST_F(CliAtTerminalTest, QuietShowsNoProgressLine) {
    writeFile(scratch / "pw", std::string_view("pw\n"));
    const auto fifo = scratch / "slow";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    start({"encrypt", "-q", "--password-file", "pw", "slow", "-o", "slow.qm"});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(::write(writer, block.data(), block.size()), static_cast<ssize_t>(block.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(writer);
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_EQ(terminal.rawOutput(), "");
}

}  // namespace
}  // namespace quillmar::test
