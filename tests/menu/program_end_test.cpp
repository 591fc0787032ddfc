// The ways out of a run, each in a child process on a pseudo-terminal or pipes: what the
// terminal is left in, what the screen shows last and the exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "files/output_file.h"
#include "menu/failure_policy.h"
#include "terminal/console.h"
#include "tests/support/screen_rows.h"
#include "tests/support/terminal_harness.h"

namespace quillmar {
namespace {

constexpr auto ChildTimeLimit = std::chrono::seconds(30);

// The output a child writes, discarded as the program's ways out discard it.
OutputFile* childOutput = nullptr;
void discardChildOutput() {
    if (childOutput != nullptr) {
        childOutput->discard();
    }
}

// Written by the child as it exits: the rows that hold text, then the cursor.
void dumpScreen(const TextScreen& screen, int fd) {
    std::string dump;
    for (int r = 1; r <= ScreenRows; ++r) {
        const std::string s = test::rowText(screen, r);
        if (!s.empty()) {
            dump += std::to_string(r) + ":" + s + "\n";
        }
    }
    dump += "cursor " + std::to_string(screen.cursorColumn) + "," +
            std::to_string(screen.cursorRow) + "\n";
    [[maybe_unused]] auto n = write(fd, dump.data(), dump.size());
}

using Body = std::function<void(Console&)>;

// The child's run to its end through the program's top, its screen then written to dumpFd.
[[noreturn]] void runChild(Console& console, const Body& body, int dumpFd) {
    const int code = runToEnd(
        console, [&] { body(console); }, discardChildOutput);
    dumpScreen(console.textScreen(), dumpFd);
    std::exit(code);
}

// The child's screen model as it was at its exit, through a pipe.
class ScreenDump {
  public:
    ScreenDump() { EXPECT_EQ(pipe(fds_), 0); }
    ~ScreenDump() {
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // In the child: where it writes its screen.
    int writeEnd() {
        close(fds_[0]);
        return fds_[1];
    }
    // In the parent, once the child has ended.
    std::string read() {
        close(fds_[1]);
        fds_[1] = -1;
        std::string dump;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            dump.append(buffer, static_cast<std::size_t>(n));
        }
        return dump;
    }

  private:
    int fds_[2] = {-1, -1};
};

test::TerminalOptions ptyOptions() {
    test::TerminalOptions options;
    options.columns = 90;
    options.rows = 30;
    return options;
}

// A child with the console on a pseudo-terminal of its own (not its controlling terminal), or
// on pipes for the ways out that need a closed pipe or its end, watched through the one
// terminal harness.
enum class Line { Pty, Pipes };

struct Child {
    test::TerminalHarness terminal{ptyOptions()};
    ScreenDump dump;
    int exitCode = -1;

    explicit Child(const Body& body, Line line = Line::Pty, bool ownGroup = false) {
        if (line == Line::Pipes) {
            EXPECT_TRUE(terminal.startFunctionOnPipes([this, &body](int input, int output) {
                Console console(input, output);
                runChild(console, body, dump.writeEnd());
            }));
            return;
        }
        EXPECT_TRUE(terminal.startFunction(
            [this, &body](int fd) {
                Console console(fd, fd);
                runChild(console, body, dump.writeEnd());
            },
            ownGroup));
    }
    // Output from here on is what output() and waitForOutput look at.
    void markOutput() { mark_ = terminal.rawOutput().size(); }
    std::string output() const { return terminal.rawOutput().substr(mark_); }
    bool waitForOutput(const std::string& text) {
        return terminal.waitForScreen([&] { return output().find(text) != std::string::npos; },
                                      "\"" + text + "\" in the output");
    }
    void send(const std::string& bytes) { terminal.type(bytes); }
    termios modes() const { return terminal.terminalModes(); }
    // Waits for the end and returns what the child's screen held.
    std::string finish() {
        exitCode = terminal.waitForExit(ChildTimeLimit);
        return dump.read();
    }

  private:
    std::size_t mark_ = 0;
};

bool isRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 &&
           (t.c_iflag & (IXON | ICRNL)) == 0 && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0 &&
           (t.c_oflag & ONLCR) != 0;
}

bool isCooked(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

constexpr std::string_view Restore = "\x1b[0m\x1b[0 q\x1b[?25h";

TEST(ProgramEnd, RawWhileRunningRestoredAtExitWithTheCursorBelowTheLastLine) {
    Child child([](Console& c) {
        c.selectTextMode();
        c.writeLine("Thanks");
        c.writeText("ready");
        c.readKeyCode();
        c.moveCursor(1, 2);
    });
    ASSERT_TRUE(child.waitForOutput("ready"));
    const termios t = child.modes();
    EXPECT_TRUE(isRaw(t)) << std::hex << t.c_lflag << " " << t.c_iflag << " " << t.c_oflag;
    EXPECT_EQ(child.output().find("\x1b[?1049h"), std::string::npos);  // not the alternate screen
    EXPECT_LT(child.output().find("\x1b[3 q"), child.output().find("ready"));  // the PC's cursor
    child.send("x");
    const std::string screen = child.finish();
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_TRUE(isCooked(child.modes()));
    EXPECT_EQ(screen, "1:Thanks\n2:ready\ncursor 1,2\n");
    const std::string ending = "\x1b[2;1H" + std::string(Restore);
    const std::string output = child.output();
    EXPECT_EQ(output.substr(output.size() - ending.size()), ending);
}

TEST(ProgramEnd, CtrlCInLineInputEndsWithCaretCAndCode255) {
    Child child([](Console& c) {
        c.selectTextMode();
        c.moveCursor(1, 3);
        c.writeText("Name:");
        c.readLine();
    });
    ASSERT_TRUE(child.waitForOutput("Name:"));
    child.send("ab");
    ASSERT_TRUE(child.waitForOutput("ab"));
    child.send("\x03");
    EXPECT_EQ(child.finish(), "3:Name:ab^C\ncursor 1,4\n");
    EXPECT_EQ(child.exitCode, 255);
    EXPECT_TRUE(isCooked(child.modes()));
}

TEST(ProgramEnd, EndOfInputIsABreak) {
    Child child(
        [](Console& c) {
            c.selectTextMode();
            c.writeText("key?");
            c.readKeyCode();
        },
        Line::Pipes);
    ASSERT_TRUE(child.waitForOutput("key?"));
    child.terminal.closeInput();
    EXPECT_EQ(child.finish(), "1:key?^C\ncursor 1,2\n");
    EXPECT_EQ(child.exitCode, 255);
}

TEST(ProgramEnd, BreakIsActedOnAtTheNextWriteAfterThePictureIsTakenDown) {
    Child child(
        [](Console& c) {
            c.selectTextMode();
            c.setDisplayHooks([] {}, [&c] { c.writeTerminal("<picture gone>"); });
            c.requestBreak();
            c.pauseMs(1);  // a pause does not act on it
            c.writeText("never");
        },
        Line::Pipes);
    EXPECT_EQ(child.finish(), "1:^C\ncursor 1,2\n");
    EXPECT_EQ(child.exitCode, 255);
    EXPECT_NE(child.output().find("<picture gone>"), std::string::npos);
}

TEST(ProgramEnd, RuntimeErrorReportAtTheCursorAndItsCode) {
    struct Case {
        int code;
        IoLocation location;
        std::string line;
    };
    const Case cases[] = {
        {2, {0x0003, 0x0010}, "Runtime error 002 at 0003:0010."},
        {100, {0x0002, 0x00AB}, "Runtime error 100 at 0002:00AB."},
    };
    for (const auto& failure : cases) {
        Child child(
            [&failure](Console& c) {
                c.selectTextMode();
                c.writeLine("menu");
                failOnIo(failure.code, failure.location);
            },
            Line::Pipes);
        EXPECT_EQ(child.finish(), "1:menu\n2:" + failure.line + "\ncursor 1,3\n");
        EXPECT_EQ(child.exitCode, failure.code);
    }
}

// An exception the program does not expect (memory that ran out on any thread, a fault of its
// own) still ends the run through its top: the line and its pause, the terminal given back,
// code 70.
TEST(ProgramEnd, AnUnexpectedExceptionEndsWithItsLineAndCode70) {
    struct Case {
        std::function<void()> fault;
        std::string line;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "ERROR:OUT OF MEMORY"},
        {[] { throw std::length_error("vector"); }, "ERROR:INTERNAL ERROR:vector"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        Child child(
            [&c](Console& console) {
                console.selectTextMode();
                console.writeLine("menu");
                c.fault();
            },
            Line::Pipes);
        EXPECT_EQ(child.finish(), "1:menu\n2:" + c.line + "\ncursor 1,3\n");
        EXPECT_EQ(child.exitCode, InternalFailureExitCode);
        // As long on the screen as every other ERROR: message.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ErrorPauseMs))
            << c.line;
    }
}

TEST(ProgramEnd, AFailedTerminalWriteEndsWithTheReport) {
    Child child(
        [](Console& c) {
            c.selectTextMode();
            c.readKeyCode();  // the test has closed the reading end by then
            c.writeText("lost");
        },
        Line::Pipes);
    ASSERT_TRUE(child.waitForOutput("\x1b[2J"));
    child.terminal.closeOutput();
    child.send("k");
    EXPECT_EQ(child.finish(), "1:lostRuntime error 032 at 0001:0004.\ncursor 1,2\n");
    EXPECT_EQ(child.exitCode, EPIPE);
}

TEST(ProgramEnd, TerminationSignalRestoresTheTerminalKeepsFilesAndDiesByTheSignal) {
    char path[] = "/tmp/quillmar-console-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        unlink(path);  // a new output keeps what was written
        Child child([&path](Console& c) {
            static OutputFile file;
            (void)file.open(path, 0600, UnfinishedNewOutput::Keep);
            childOutput = &file;
            (void)file.file().writeByte('q');
            (void)file.file().writeByte('m');
            c.selectTextMode();
            c.writeText("ready");
            c.readKeyCode();
        });
        ASSERT_TRUE(child.waitForOutput("ready"));
        ASSERT_TRUE(isRaw(child.modes()));
        kill(child.terminal.pid(), signalNumber);
        child.finish();
        EXPECT_EQ(child.exitCode, 128 + signalNumber);
        EXPECT_TRUE(isCooked(child.modes()));
        EXPECT_NE(child.output().rfind(Restore), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_EQ(st.st_size, 2);
    }
    unlink(path);
}

TEST(ProgramEnd, CtrlZRestoresTheTerminalStopsAndComesBackRawAndRepainted) {
    Child child(
        [](Console& c) {
            c.selectTextMode();
            c.writeText("ready");
            const std::uint8_t code = c.readKeyCode();
            c.writeText(std::string(1, static_cast<char>(code)));
        },
        Line::Pty, true);
    ASSERT_TRUE(child.waitForOutput("ready"));
    child.send("\x1a");
    const pid_t pid = child.terminal.pid();
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + ChildTimeLimit;
    while (waitpid(pid, &status, WUNTRACED | WNOHANG) != pid &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(isCooked(child.modes()));
    EXPECT_TRUE(child.waitForOutput(std::string(Restore)));
    child.markOutput();
    kill(pid, SIGCONT);
    ASSERT_TRUE(child.waitForOutput("ready"));  // painted again, with the PC's cursor
    EXPECT_NE(child.output().find("\x1b[3 q"), std::string::npos);
    EXPECT_TRUE(isRaw(child.modes()));
    child.send("k");
    EXPECT_EQ(child.finish(), "1:readyk\ncursor 7,1\n");
    EXPECT_EQ(child.exitCode, 0);
}

TEST(ProgramEnd, AResizeRepaintsWithinTheNewSizeOrRedrawsTheShownPicture) {
    Child child([](Console& c) {
        c.selectTextMode();
        c.moveCursor(1, 25);
        c.writeText("ready");
        c.readKeyCode();
        c.setDisplayHooks([&c] { c.writeTerminal("<redraw>"); },
                          [&c] { c.writeTerminal("<down>"); });
        c.writeTerminal("<picture>");
        c.moveCursor(1, 1);
        c.writeText("under");  // kept beneath the picture, not drawn over it
        c.readKeyCode();
    });
    ASSERT_TRUE(child.waitForOutput("ready"));
    child.markOutput();
    // Not the child's controlling terminal: the resize is told to it by hand.
    child.terminal.resize(60, 20);
    kill(child.terminal.pid(), SIGWINCH);
    // Rows 6 to 25 on the window's 20: the cursor's row is the window's last.
    ASSERT_TRUE(child.waitForOutput("\x1b[20;1Hready"));
    EXPECT_NE(child.output().find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(child.output().find("\x1b[21;"), std::string::npos);
    child.send("x");
    ASSERT_TRUE(child.waitForOutput("<picture>"));
    child.markOutput();
    kill(child.terminal.pid(), SIGWINCH);
    ASSERT_TRUE(child.waitForOutput("<redraw>"));
    EXPECT_EQ(child.output().find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(child.output().find("under"), std::string::npos);
    child.send("x");
    EXPECT_EQ(child.finish(), "1:under\n25:ready\ncursor 6,1\n");
    EXPECT_EQ(child.exitCode, 0);
    // The way out takes the picture down, then shows the text screen again.
    const std::string output = child.output();
    const auto down = output.find("<down>");
    ASSERT_NE(down, std::string::npos);
    EXPECT_NE(output.find("under", down), std::string::npos);
}

TEST(ProgramEnd, InterruptSignalIsABreak) {
    Child child([](Console& c) {
        c.selectTextMode();
        c.writeText("ready");
        c.readKeyCode();
    });
    ASSERT_TRUE(child.waitForOutput("ready"));
    kill(child.terminal.pid(), SIGINT);
    EXPECT_EQ(child.finish(), "1:ready^C\ncursor 1,2\n");
    EXPECT_EQ(child.exitCode, 255);
}

}  // namespace
}  // namespace quillmar
