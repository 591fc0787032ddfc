// Every way out leaves the terminal as it was: signals that end the program, a crash, the file-size
// limit, a call blocked on a FIFO, a closed standard input; and a terminal too small to start in.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/child_process.h"

namespace quillmar::test {
namespace {

using test::writeFile;

struct SignalCase {
    const char* name;
    int signalNumber;

    friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class EndingSignalTest : public QuillmarTest, public ::testing::WithParamInterface<SignalCase> {};

// Each ends the program by its own signal, after the terminal is restored.
TEST_P(EndingSignalTest, RestoresTheTerminalAndEndsByTheSignal) {
    startProgram();
    ASSERT_EQ(::kill(terminal.pid(), GetParam().signalNumber), 0);
    expectExit(128 + GetParam().signalNumber);
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignalTest,
    ::testing::Values(SignalCase{"Quit", SIGQUIT}, SignalCase{"User1", SIGUSR1},
                      SignalCase{"User2", SIGUSR2}, SignalCase{"Alarm", SIGALRM},
                      SignalCase{"VirtualAlarm", SIGVTALRM}, SignalCase{"Profiling", SIGPROF},
                      SignalCase{"CpuLimit", SIGXCPU}, SignalCase{"RealTime", SIGRTMIN + 1}),
    CaseName{});

class CrashTest : public QuillmarTest, public ::testing::WithParamInterface<SignalCase> {};

// A crash restores the terminal in its handler, with the cursor shape it had (a steady
// underline here), and lets the signal take its course (a sanitizer build reports it and exits
// instead).
TEST_P(CrashTest, RestoresTheTerminalAndEndsUnsuccessfully) {
    restartTerminal(TerminalOptions{.cursorShape = 4});
    startProgram();
    ASSERT_EQ(::kill(terminal.pid(), GetParam().signalNumber), 0);
    const int code = terminal.waitForExit();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_TRUE(terminal.cookedMode());
    EXPECT_EQ(terminal.terminalModeChanges(), "");
    EXPECT_EQ(terminal.cursorStyle(), 4);
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashTest,
                         ::testing::Values(SignalCase{"Segv", SIGSEGV},
                                           SignalCase{"Abort", SIGABRT}, SignalCase{"Bus", SIGBUS}),
                         CaseName{});

// SIGXFSZ is ignored, so the write past the limit fails and is reported like a full disk.
TEST_F(QuillmarTest, FileSizeLimitEndsWithRuntimeError101) {
    writeFile(file("big.bin"), test::randomBytes(300000, 3));
    restartTerminal(TerminalOptions{.fileSizeLimit = 100000});
    startProgram();
    runDialog(MenuItem::Encrypt, {"big.bin", "big.qm", "pw", "pw"});
    ASSERT_TRUE(terminal.waitForScreen([&] { return screenContains("Runtime error 101 at "); },
                                       "the runtime error", 30s));
    expectExit(101);
    // A new output keeps every byte written before the failure: up to the limit.
    EXPECT_EQ(std::filesystem::file_size(file("big.qm")), 100000u);
}

struct BlockedCase {
    const char* name;
    int signalNumber;  // 0: Ctrl-C typed
    int exitCode;
    bool stalledReader = false;  // a reader that opens the FIFO and never reads: writes block

    friend void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }
};

class BlockedOutputTest : public QuillmarTest, public ::testing::WithParamInterface<BlockedCase> {};

// A FIFO as the output blocks its opening while it has no reader, and its writes once its
// reader stops reading; Ctrl-C and the termination signals still end the program.
TEST_P(BlockedOutputTest, AFifoThatTakesNothingGivesWayToTheStopRequest) {
    writeFile(file("in.txt"), test::randomBytes(GetParam().stalledReader ? 400000 : 100, 5));
    ASSERT_EQ(::mkfifo(file("out.fifo").c_str(), 0600), 0);
    int reader = -1;
    if (GetParam().stalledReader) {
        reader = ::open(file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
    }
    startProgram();
    runDialog(MenuItem::Encrypt, {"in.txt", "out.fifo", "pw", "pw"});
    ASSERT_TRUE(terminal.waitForScreen(
        [&] {
            // Blocked in the open, the cursor stays below the dialog; a write blocks once the
            // operation has gone on to its stage lines.
            return terminal.rowText(12) == "Re-enter password:**" && terminal.cursor().row >= 13;
        },
        "the dialog done"));
    if (const auto hidden = test::systemCallsHidden(terminal.pid())) {
        GTEST_SKIP() << *hidden;
    }
    ASSERT_TRUE(test::waitUntilBlockedIn(terminal.pid(),
                                         GetParam().stalledReader ? SYS_write : SYS_openat, 10s,
                                         [&] { terminal.pump(); }))
        << (GetParam().stalledReader ? "no write blocked" : "no open blocked");
    if (GetParam().signalNumber == 0) {
        terminal.press(Key::CtrlC);
    } else {
        ASSERT_EQ(::kill(terminal.pid(), GetParam().signalNumber), 0);
    }
    expectExit(GetParam().exitCode, 5s);
    if (GetParam().signalNumber == 0) {
        EXPECT_TRUE(screenContains("^C"));
    }
    if (reader >= 0) {
        ::close(reader);
    }
}

// Blocked in the open (no reader) or in a write (a reader that stopped reading: the signal cuts
// the write short).
INSTANTIATE_TEST_SUITE_P(Stops, BlockedOutputTest,
                         ::testing::Values(BlockedCase{"CtrlC", 0, 255},
                                           BlockedCase{"Terminate", SIGTERM, 128 + SIGTERM},
                                           BlockedCase{"HangUp", SIGHUP, 128 + SIGHUP},
                                           BlockedCase{"CtrlCWhileWriting", 0, 255, true},
                                           BlockedCase{"TerminateWhileWriting", SIGTERM,
                                                       128 + SIGTERM, true}),
                         CaseName{});

// The system call the process is blocked in, from /proc (-1 when it runs or cannot be read).
long blockedSystemCall(pid_t pid, long* firstArgument) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string argument;
    if (!(in >> number >> argument)) {
        return -1;
    }
    *firstArgument = std::stol(argument, nullptr, 16);
    return number;
}

class StalledTerminalTest : public QuillmarTest,
                            public ::testing::WithParamInterface<BlockedCase> {};

// A terminal that stops reading while the picture is animated in its cells blocks the program's
// writes; a signal that ends the program still ends it at once, with the terminal's modes back.
TEST_P(StalledTerminalTest, AStopEndsTheProgramWhileTheTerminalReadsNothing) {
    writeFile(file("in.bin"), test::randomBytes(1000, 9));
    startProgram({});
    runDialog(MenuItem::Encrypt, {"in.bin", "out.qm", "pw", "pw"});
    ASSERT_TRUE(terminal.waitForText(1, " Initializing key.", 10s));
    if (const auto hidden = test::systemCallsHidden(terminal.pid())) {
        GTEST_SKIP() << *hidden;
    }
    terminal.stopReading();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    long fd = -1;
    while (!(blockedSystemCall(terminal.pid(), &fd) == SYS_write && fd == STDOUT_FILENO)) {
        ASSERT_TRUE(terminal.running());
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never blocked";
        std::this_thread::sleep_for(5ms);
    }
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(terminal.pid(), GetParam().signalNumber), 0);
    EXPECT_EQ(terminal.waitForExit(1s), GetParam().exitCode);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
    EXPECT_TRUE(terminal.cookedMode());
    EXPECT_EQ(terminal.terminalModeChanges(), "");
    terminal.resumeReading();
    terminal.pump();
}

INSTANTIATE_TEST_SUITE_P(Stops, StalledTerminalTest,
                         ::testing::Values(BlockedCase{"Terminate", SIGTERM, 128 + SIGTERM},
                                           BlockedCase{"HangUp", SIGHUP, 128 + SIGHUP},
                                           BlockedCase{"Interrupt", SIGINT, 255}),
                         CaseName{});

// With descriptor 0 closed the program must not take one of its own descriptors for the
// keyboard and wait there for ever.
TEST_F(QuillmarTest, AClosedStandardInputEndsAtOnceWithTheTerminalRestored) {
    restartTerminal(TerminalOptions{.standardInputClosed = true});
    ASSERT_TRUE(terminal.start(quillmarProgram(), {"t"}, scratch.path()));
    EXPECT_NE(terminal.waitForExit(5s), 0);
    EXPECT_TRUE(terminal.cookedMode());
    EXPECT_EQ(terminal.terminalModeChanges(), "");
}

const std::string EnlargeRequest = "Please enlarge the terminal to 80x24 (now ";

TEST_F(QuillmarTest, ASmallTerminalIsAskedToGrowAndTheMenuWaitsForIt) {
    restartTerminal(TerminalOptions{.columns = 70, .rows = 20});
    ASSERT_TRUE(terminal.start(quillmarProgram(), {"t"}, scratch.path()));
    ASSERT_TRUE(terminal.waitForText(1, EnlargeRequest + "70x20); Ctrl-C quits."));
    EXPECT_EQ(terminal.rowText(2), "");
    terminal.type("\r");  // keys meanwhile are dropped, not taken by the menu
    // Narrower than the request, it is broken between words, not cut.
    terminal.resize(60, 30);
    ASSERT_TRUE(terminal.waitForText(2, "quits."));
    EXPECT_EQ(terminal.rowText(1), EnlargeRequest + "60x30); Ctrl-C");
    EXPECT_EQ(terminal.rowText(3), "");
    terminal.resize(80, 24);
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(terminal.rowText(7), "Quit");
    // Shrunk at the menu, the dialog waits in turn.
    terminal.resize(80, 23);
    terminal.press(Key::Enter);
    ASSERT_TRUE(terminal.waitForText(1, EnlargeRequest + "80x23); Ctrl-C quits."));
    terminal.resize(100, 30);
    ASSERT_TRUE(terminal.waitForText(9, "Inputfile:"));
    EXPECT_EQ(terminal.rowText(5), "Encrypt");
    terminal.press(Key::CtrlC);
    expectExit(255);
}

TEST_F(QuillmarTest, CtrlCWhileWaitingForRoomEndsTheProgram) {
    restartTerminal(TerminalOptions{.columns = 60, .rows = 25});
    ASSERT_TRUE(terminal.start(quillmarProgram(), {"t"}, scratch.path()));
    ASSERT_TRUE(terminal.waitForText(1, "Please enlarge"));
    terminal.press(Key::CtrlC);
    expectExit(255);
}

// The rename is the moment the operation is done: a termination that comes while the
// replacement is put on disk ends the program only after "Finished.", with the new file in place.
TEST_F(QuillmarTest, ATerminationWhileTheResultIsSyncedComesAfterFinished) {
    if (const auto hidden = test::systemCallsHidden(::getpid())) {
        GTEST_SKIP() << *hidden;
    }
    writeFile(file("big"), test::toBytes("x"));
    std::filesystem::resize_file(file("big"), 256u << 20);
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        writeFile(file("old"), test::toBytes("old"));
        restartTerminal();
        startProgram();
        runDialog(MenuItem::Encrypt, {"big", "old", "pw", "pw"});
        caught = test::waitUntilBlockedIn(terminal.pid(), SYS_fsync, 20s, [&] { terminal.pump(); });
        if (!caught) {
            ASSERT_TRUE(waitForMenu(30s));
            quit();
            continue;
        }
        ASSERT_EQ(::kill(terminal.pid(), SIGTERM), 0);
        expectExit(128 + SIGTERM, 30s);
        EXPECT_TRUE(screenContains("Finished.")) << terminal.screenDump();
        EXPECT_EQ(std::filesystem::file_size(file("old")), (256u << 20) + 6);
    }
    if (!caught) {
        GTEST_SKIP() << "the replacement never stayed in fsync long enough to be seen";
    }
}

}  // namespace
}  // namespace quillmar::test
