// The ways out of the program, each in a child process on a pseudo-terminal or pipes: what the
// terminal is left in, what the screen shows last and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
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
#include <string>

#include "files/output_file.h"
#include "terminal/console.h"
#include "terminal/io_check.h"

namespace quillmar {
namespace {

// Forks a child for each way a console program can end or be interrupted, lets it drive the
// console on a pseudo-terminal or on pipes, and checks from the parent what it leaves behind.
// Evidence comes by three routes: the bytes it sent to its terminal, a dump of its text screen
// sent down a separate pipe at exit, and its wait status with the pty's modes. A test starts the
// child, waits for a marker in its output before acting on it, then calls finish, which reaps the
// child and closes the descriptors. The time limit below applies to each wait separately.
constexpr auto ChildTimeLimit = std::chrono::seconds(10);

// Set in the child after the fork; the parent's copy stays -1.
int screenDumpFd = -1;

// The output a child writes, discarded as the program's ways out discard it.
OutputFile* childOutput = nullptr;
// Handed to startConsole for each child. Children that open no output leave the pointer null, and
// then this does nothing.
void discardChildOutput() {
    if (childOutput != nullptr) {
        childOutput->discard();
    }
}

// Written by the child as it exits: the rows that hold text, then the cursor.
void dumpScreen() {
    std::string dump;
    for (int r = 1; r <= ScreenRows; ++r) {
        std::string s;
        for (int c = 1; c <= ScreenColumns; ++c) {
            s.push_back(static_cast<char>(textScreen().cell(c, r).character));
        }
        // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the row
        // becomes empty and is left out of the dump.
        s = s.substr(0, s.find_last_not_of(' ') + 1);
        if (!s.empty()) {
            dump += std::to_string(r) + ":" + s + "\n";
        }
    }
    dump += "cursor " + std::to_string(textScreen().cursorColumn) + "," +
            std::to_string(textScreen().cursorRow) + "\n";
    // The parent reads this pipe after the child has ended, so the dump has to fit in the pipe's
    // buffer; a larger one would block the child here until the time limit.
    [[maybe_unused]] auto n = write(screenDumpFd, dump.data(), dump.size());
}

// The parent's view of one child. A descriptor of -1 is not open. On a pty terminalFd and outputFd
// are the same descriptor, which matters when they are closed.
struct Child {
    pid_t pid = -1;
    int terminalFd = -1;  // pty master, or the write end of the child's input pipe
    int outputFd = -1;    // where the child's console output arrives
    int slaveFd = -1;     // the pty's terminal side, for looking at its modes
    int dumpFd = -1;
    std::string output;
    int status = 0;
    bool exited = false;
    termios modesAfter{};  // the pty's modes once the child has ended
};

// Starts body in a child with the console on a new pseudo-terminal, or on pipes.
Child startChild(bool onPty, const std::function<void()>& body, bool ownGroup = false) {
    Child child;
    int dump[2];
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(pipe(dump), 0);
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (onPty) {
        // 30 rows by 90 columns, so row 25 is visible until the resize test shrinks the window to
        // 20 rows.
        winsize size{30, 90, 0, 0};
        EXPECT_EQ(openpty(&child.terminalFd, &child.slaveFd, nullptr, nullptr, &size), 0);
        child.outputFd = child.terminalFd;
    } else {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        child.terminalFd = in[1];
        child.outputFd = out[0];
    }
    std::fflush(nullptr);  // nothing buffered here is written twice
    child.pid = fork();
    if (child.pid == 0) {
        if (ownGroup) {
            setpgid(0, 0);  // a group with a parent outside it, which job control may stop
        }
        close(dump[0]);
        screenDumpFd = dump[1];
        if (onPty) {
            close(child.terminalFd);
            startConsole(child.slaveFd, child.slaveFd, discardChildOutput);
        } else {
            // The child must give up its copies of the parent's ends. With in[1] open here, the
            // parent's close would not bring end of input; with out[0] open, a write after the
            // parent stopped reading would not fail with EPIPE.
            close(in[1]);
            close(out[0]);
            startConsole(in[0], out[1], discardChildOutput);
        }
        // Runs on a normal exit, but not after _Exit or death by a signal; those leave the dump
        // empty.
        std::atexit(dumpScreen);
        body();
        // Keeps a child whose body returned from carrying on with the parent's test run. No test
        // expects 99, so it shows up as a wrong exit code.
        std::_Exit(99);  // body must end through the console
    }
    // While the parent held this write end, the read loop in finish would never see the end of the
    // dump.
    close(dump[1]);
    child.dumpFd = dump[0];
    if (!onPty) {
        close(in[0]);
        close(out[1]);
    }
    // On a pty this is also the descriptor send writes to, so those writes do not block either.
    fcntl(child.outputFd, F_SETFL, O_NONBLOCK);
    return child;
}

// Reads the child's output until it holds text or the child has exited.
bool readUntil(Child& child, const std::string& text) {
    // An empty text means "until the child has ended and its output is read", which is how finish
    // uses it. The search covers everything gathered so far, so a test waiting for a second
    // occurrence must clear child.output first.
    const auto deadline = std::chrono::steady_clock::now() + ChildTimeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!text.empty() && child.output.find(text) != std::string::npos) {
            return true;
        }
        pollfd p{child.outputFd, POLLIN, 0};
        bool drained = true;
        if (poll(&p, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t n = read(child.outputFd, buffer, sizeof buffer);
            if (n > 0) {
                child.output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            drained = n == 0 || errno != EAGAIN;  // the end of a pipe, or nothing more
        }
        // Without WUNTRACED a stopped child is not reported here, so waiting goes on while it is
        // suspended.
        if (!child.exited && waitpid(child.pid, &child.status, WNOHANG) == child.pid) {
            child.exited = true;
            continue;  // what it wrote last may still be on its way
        }
        if (child.exited && drained) {
            // The child ended without writing the text: a failure, unless only its end was
            // awaited.
            return text.empty();
        }
    }
    return false;
}

void send(Child& child, const std::string& bytes) {
    ASSERT_EQ(write(child.terminalFd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

// Waits for the end and returns what the child's screen held.
std::string finish(Child& child) {
    // The child has to be dead before the dump is read, since that read blocks until the child's
    // end of the pipe closes. Hence the kill after a time-out.
    if (!readUntil(child, "")) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &child.status, 0);
        ADD_FAILURE() << "the child did not end";
    }
    // The parent's own slave descriptor keeps the pty's modes readable after the child has gone,
    // so this comes before the closing.
    if (child.slaveFd >= 0) {
        tcgetattr(child.slaveFd, &child.modesAfter);
    }
    std::string dump;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(child.dumpFd, buffer, sizeof buffer)) > 0) {
        dump.append(buffer, static_cast<std::size_t>(n));
    }
    for (int fd : {child.terminalFd, child.slaveFd, child.dumpFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (child.outputFd != child.terminalFd) {
        close(child.outputFd);
    }
    return dump;
}

// -1 for a child killed by a signal, which no exit status can equal.
int exitCode(const Child& child) {
    return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
}

// For children on a pty; on pipes slaveFd is -1, tcgetattr fails and the result is all zeros.
termios modesOf(const Child& child) {
    termios t{};
    tcgetattr(child.slaveFd, &t);
    return t;
}

// With ISIG off Ctrl-C and Ctrl-Z arrive as bytes, with ICRNL off Enter stays 13, and VMIN 1 with
// VTIME 0 makes a read wait for one byte. ONLCR must still be on, so a newline written returns to
// column 1.
bool isRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 &&
           (t.c_iflag & (IXON | ICRNL)) == 0 && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0 &&
           (t.c_oflag & ONLCR) != 0;
}

bool isCooked(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}

// Resets colours and attributes, then shows the cursor.
constexpr std::string_view Restore = "\x1b[0m\x1b[?25h";

TEST(ConsoleExit, RawWhileRunningRestoredAtExitWithTheCursorBelowTheLastLine) {
    Child child = startChild(true, [] {
        selectTextMode();
        writeLine("Thanks");
        writeText("ready");
        readKeyCode();
        moveCursor(1, 2);
        exitProcess(0);
    });
    ASSERT_TRUE(readUntil(child, "ready"));
    // Taken while the child waits in readKeyCode; after the "x" it would be on its way out.
    const termios t = modesOf(child);
    EXPECT_TRUE(isRaw(t)) << std::hex << t.c_lflag << " " << t.c_iflag << " " << t.c_oflag;
    EXPECT_EQ(child.output.find("\x1b[?1049h"), std::string::npos);  // not the alternate screen
    send(child, "x");
    const std::string screen = finish(child);
    EXPECT_EQ(exitCode(child), 0);
    EXPECT_TRUE(isCooked(child.modesAfter));
    EXPECT_EQ(screen, "1:Thanks\n2:ready\ncursor 1,2\n");
    // The sequence names the row first, moveCursor the column: moveCursor(1, 2) becomes "2;1H".
    const std::string ending = "\x1b[2;1H" + std::string(Restore);
    EXPECT_EQ(child.output.substr(child.output.size() - ending.size()), ending);
}

TEST(ConsoleExit, CtrlCInLineInputEndsWithCaretCAndCode255) {
    Child child = startChild(true, [] {
        selectTextMode();
        moveCursor(1, 3);
        writeText("Name:");
        readLine();
        exitProcess(0);
    });
    ASSERT_TRUE(readUntil(child, "Name:"));
    send(child, "ab");
    ASSERT_TRUE(readUntil(child, "ab"));
    // Sent as a byte, not a signal. "Name:ab" fills columns 1 to 7 of row 3, "^C" follows it, and
    // the cursor ends on row 4.
    send(child, "\x03");
    EXPECT_EQ(finish(child), "3:Name:ab^C\ncursor 1,4\n");
    EXPECT_EQ(exitCode(child), 255);
    EXPECT_TRUE(isCooked(child.modesAfter));
}

TEST(ConsoleExit, EndOfInputIsABreak) {
    Child child = startChild(false, [] {
        selectTextMode();
        writeText("key?");
        readKeyCode();
        exitProcess(0);
    });
    ASSERT_TRUE(readUntil(child, "key?"));
    close(child.terminalFd);
    // Keeps finish from closing the same number again.
    child.terminalFd = -1;
    EXPECT_EQ(finish(child), "1:key?^C\ncursor 1,2\n");
    EXPECT_EQ(exitCode(child), 255);
}

TEST(ConsoleExit, BreakIsActedOnAtTheNextWriteAfterThePictureIsTakenDown) {
    Child child = startChild(false, [] {
        selectTextMode();
        setDisplayHooks([] {}, [] { writeTerminal("<picture gone>"); });
        requestBreak();
        pauseMs(1);  // a pause does not act on it
        writeText("never");
        exitProcess(0);
    });
    // "never" is missing because writeText acted on the break before drawing. The hook's text went
    // through writeTerminal, so it reaches the output but not the text screen.
    EXPECT_EQ(finish(child), "1:^C\ncursor 1,2\n");
    EXPECT_EQ(exitCode(child), 255);
    EXPECT_NE(child.output.find("<picture gone>"), std::string::npos);
}

TEST(ConsoleExit, RuntimeErrorReportAtTheCursorAndItsCode) {
    struct Case {
        int code;
        IoLocation location;
        std::string line;
    };
    // The code is printed in decimal with three digits and the location as four-digit upper-case
    // hex: 2 gives 002, 0x00AB gives 00AB. The exit status is the plain code.
    const Case cases[] = {
        {2, {0x0003, 0x0010}, "Runtime error 002 at 0003:0010."},
        {100, {0x0002, 0x00AB}, "Runtime error 100 at 0002:00AB."},
    };
    for (const auto& c : cases) {
        Child child = startChild(false, [&c] {
            selectTextMode();
            writeLine("menu");
            setPendingIo(c.code);
            setPendingIo(7);  // the first failure is the one reported
            checkIo(c.location);
            exitProcess(0);
        });
        EXPECT_EQ(finish(child), "1:menu\n2:" + c.line + "\ncursor 1,3\n");
        EXPECT_EQ(exitCode(child), c.code);
    }
}

TEST(ConsoleExit, AFailedTerminalWriteEndsWithTheReport) {
    Child child = startChild(false, [] {
        selectTextMode();
        readKeyCode();  // the test has closed the reading end by then
        writeText("lost");
        exitProcess(0);
    });
    // The clear must have arrived before the reading end closes, or an earlier write than "lost"
    // could be the one that fails.
    ASSERT_TRUE(readUntil(child, "\x1b[2J"));
    close(child.outputFd);
    // A descriptor that reads as ended, so readUntil counts the output as drained and finish has
    // something valid to close.
    child.outputFd = open("/dev/null", O_RDONLY);
    send(child, "k");
    // The text screen keeps "lost" although the terminal did not get it, so the report starts
    // right after it in column 5. EPIPE is 32 on Linux, shown as 032.
    EXPECT_EQ(finish(child), "1:lostRuntime error 032 at 0001:0004.\ncursor 1,2\n");
    EXPECT_EQ(exitCode(child), EPIPE);
}

TEST(ConsoleExit, TerminationSignalRestoresTheTerminalKeepsFilesAndDiesByTheSignal) {
    char path[] = "/tmp/quillmar-console-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        unlink(path);  // a new output keeps what was written
        Child child = startChild(true, [&path] {
            // Static, so the file is still there for discardChildOutput while the process ends.
            // Each child is a fresh fork and constructs its own.
            static OutputFile file;
            file.open(path, 0600, UnfinishedNewOutput::Keep);
            childOutput = &file;
            writeByte(file, 'q');
            writeByte(file, 'm');
            selectTextMode();
            writeText("ready");
            readKeyCode();
            exitProcess(0);
        });
        ASSERT_TRUE(readUntil(child, "ready"));
        ASSERT_TRUE(isRaw(modesOf(child)));
        kill(child.pid, signalNumber);
        // The returned dump is ignored: death by a signal skips the exit handlers.
        finish(child);
        EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == signalNumber)
            << signalNumber;
        EXPECT_TRUE(isCooked(child.modesAfter));
        EXPECT_NE(child.output.rfind(Restore), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(path, &st), 0);
        EXPECT_EQ(st.st_size, 2);
    }
    unlink(path);
}

TEST(ConsoleExit, CtrlZRestoresTheTerminalStopsAndComesBackRawAndRepainted) {
    Child child = startChild(
        true,
        [] {
            selectTextMode();
            writeText("ready");
            const std::uint8_t code = readKeyCode();
            writeText(std::string(1, static_cast<char>(code)));
            exitProcess(0);
        },
        true);
    ASSERT_TRUE(readUntil(child, "ready"));
    send(child, "\x1a");
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + ChildTimeLimit;
    // WUNTRACED reports the stop without reaping, so finish can still collect the exit. If the
    // time runs out, status stays 0 and the WIFSTOPPED check fails.
    while (waitpid(child.pid, &status, WUNTRACED | WNOHANG) != child.pid &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(isCooked(modesOf(child)));
    readUntil(child, std::string(Restore));
    EXPECT_NE(child.output.find(Restore), std::string::npos);
    // Drops the first "ready", so the next wait can be met only by the repaint.
    child.output.clear();
    kill(child.pid, SIGCONT);
    ASSERT_TRUE(readUntil(child, "ready"));  // painted again
    EXPECT_TRUE(isRaw(modesOf(child)));
    send(child, "k");
    EXPECT_EQ(finish(child), "1:readyk\ncursor 7,1\n");
    EXPECT_EQ(exitCode(child), 0);
}

TEST(ConsoleExit, AResizeRepaintsWithinTheNewSizeOrRedrawsTheShownPicture) {
    Child child = startChild(true, [] {
        selectTextMode();
        moveCursor(1, 25);
        writeText("ready");
        readKeyCode();
        setDisplayHooks([] { writeTerminal("<redraw>"); }, [] { writeTerminal("<down>"); });
        writeTerminal("<picture>");
        moveCursor(1, 1);
        writeText("under");  // kept beneath the picture, not drawn over it
        readKeyCode();
        exitProcess(0);
    });
    ASSERT_TRUE(readUntil(child, "ready"));
    child.output.clear();
    winsize smaller{20, 60, 0, 0};
    ASSERT_EQ(ioctl(child.terminalFd, TIOCSWINSZ, &smaller), 0);
    // startChild does not make the pty the child's controlling terminal, so the test sends the
    // signal itself after changing the size.
    kill(child.pid, SIGWINCH);
    ASSERT_TRUE(readUntil(child, "\x1b[20;1H"));  // the cursor as near to row 25 as fits
    EXPECT_NE(child.output.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(child.output.find("\x1b[21;"), std::string::npos);
    EXPECT_EQ(child.output.find("ready"), std::string::npos);  // its row is beyond the window
    send(child, "x");
    ASSERT_TRUE(readUntil(child, "<picture>"));
    child.output.clear();
    // The size is unchanged this time; the signal alone must bring the redraw hook, with no
    // clearing and no text drawn over the picture.
    kill(child.pid, SIGWINCH);
    ASSERT_TRUE(readUntil(child, "<redraw>"));
    EXPECT_EQ(child.output.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(child.output.find("under"), std::string::npos);
    send(child, "x");
    // The dump comes from the text screen the program keeps, not from the window, so row 25 is
    // still there in a window of 20 rows.
    EXPECT_EQ(finish(child), "1:under\n25:ready\ncursor 6,1\n");
    EXPECT_EQ(exitCode(child), 0);
    // The way out takes the picture down, then shows the text screen again.
    const auto down = child.output.find("<down>");
    ASSERT_NE(down, std::string::npos);
    EXPECT_NE(child.output.find("under", down), std::string::npos);
}

TEST(ConsoleExit, InterruptSignalIsABreak) {
    Child child = startChild(true, [] {
        selectTextMode();
        writeText("ready");
        readKeyCode();
        exitProcess(0);
    });
    ASSERT_TRUE(readUntil(child, "ready"));
    // A real signal, unlike the byte 3 of the line input test, with the same "^C" and code 255.
    kill(child.pid, SIGINT);
    EXPECT_EQ(finish(child), "1:ready^C\ncursor 1,2\n");
    EXPECT_EQ(exitCode(child), 255);
}

}  // namespace
}  // namespace quillmar
