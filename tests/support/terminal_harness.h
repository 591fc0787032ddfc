#pragma once
// Runs a program in a pseudo-terminal and watches its screen through libvterm, as a user at a
// real terminal would see it. Positions are 1-based (column, row), like the program's own.
//
// Every wait has a time-out; a wait that times out records a test failure with a dump of the
// screen and returns false, so tests write ASSERT_TRUE(terminal.waitFor...(...)).

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_environment.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace quillmar::test {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::milliseconds;

struct TerminalOptions {
    int columns = 80;
    int rows = 25;
    // The program's environment beyond the few variables kept from the test's own
    // (child_environment.h): TERM=xterm-256color and LANG=C.UTF-8, as the harness's terminal
    // is, and no desktop, so no window can open, unless changed here (a value sets the
    // variable, nullopt leaves it out). A function run by startFunction gets the same.
    EnvironmentChanges environment{};
    // Answer the primary device attributes request as a sixel terminal would, instead of
    // letting libvterm answer it.
    bool sixel = false;
    // Window size in pixels: reported in the pty's window size and in answer to CSI 14 t (and
    // the cell size for CSI 16 t). 0 leaves both out.
    int pixelWidth = 0;
    int pixelHeight = 0;
    // The largest sixel image, given in answer to XTSMGRAPHICS (CSI ? 2 ; 1 S); 0 gives no
    // answer, as most terminals do.
    int largestGraphicWidth = 0;
    int largestGraphicHeight = 0;
    // The program's file-size limit in bytes (ulimit -f), when set.
    std::optional<std::uint64_t> fileSizeLimit{};
    // The program starts with its standard input closed (as after <&-).
    bool standardInputClosed = false;
    // The cursor shape (DECSCUSR number) the terminal had before the program, reported when
    // asked (DECRQSS) until the program sets one; unset, the question goes unanswered, as in
    // terminals that do not know it.
    std::optional<int> cursorShape{};
};

enum class Key { Enter, Backspace, Escape, Up, Down, Right, Left, F1, CtrlC, Tab };

// A colour as the terminal holds it: a palette index, a direct colour, or the terminal's default.
struct TerminalColour {
    enum class Kind { Default, Indexed, Rgb } kind = Kind::Default;
    int index = -1;
    std::uint8_t red = 0, green = 0, blue = 0;

    bool operator==(const TerminalColour&) const = default;
};
std::string describe(const TerminalColour& colour);
inline void PrintTo(const TerminalColour& colour, std::ostream* out) {
    *out << describe(colour);
}

struct CursorPosition {
    int column = 1;
    int row = 1;
    bool operator==(const CursorPosition&) const = default;
};
inline void PrintTo(const CursorPosition& at, std::ostream* out) {
    *out << "(column " << at.column << ", row " << at.row << ")";
}

class TerminalHarness {
  public:
    explicit TerminalHarness(TerminalOptions options = {});
    ~TerminalHarness();  // kills a program still running
    TerminalHarness(const TerminalHarness&) = delete;
    TerminalHarness& operator=(const TerminalHarness&) = delete;

    // Starts program with these arguments (argv[1]...) in workingDirectory. False (with a
    // recorded failure) when it cannot be started.
    bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingDirectory);

    // Runs body in a forked child of this process, with the pseudo-terminal as a terminal that
    // is not its controlling one (so Ctrl-C and Ctrl-Z reach it as bytes, not signals), and
    // hands it the terminal's descriptor. body must end the process; returning exits with 99.
    // ownProcessGroup puts the child in a group of its own whose parent is outside it, which
    // job control may stop.
    bool startFunction(const std::function<void(int terminalFd)>& body,
                       bool ownProcessGroup = false);
    // The same over two pipes instead of a terminal, for what only pipes do: the body reads
    // what type() sends on inputFd and writes to outputFd what the screen shows. The terminal
    // modes are then not known.
    bool startFunctionOnPipes(const std::function<void(int inputFd, int outputFd)>& body);
    // The end of the input the program reads (a pipe's only), and of the output it writes:
    // its writes then fail with EPIPE.
    void closeInput();
    void closeOutput();

    // Keys, as a terminal sends them. What the program writes meanwhile is read, so that a long
    // paste cannot stall both sides.
    void type(std::string_view bytes);
    void press(Key key, int times = 1);

    // Reads what is waiting from the program without waiting for more.
    void pump();
    // A terminal that stops reading the program's output (a stalled pty): every read, every wait
    // included, takes nothing until reading is resumed.
    void stopReading() { reading_ = false; }
    void resumeReading() { reading_ = true; }

    // A new window size, as when the user resizes the terminal's window: the program gets
    // SIGWINCH.
    void resize(int columns, int rows);

    // The waits end as soon as what they wait for is there; their limits only bound a test that
    // fails, so they are generous enough for a machine busy with other builds and suites.
    bool waitForText(int row, std::string_view text, Milliseconds timeout = 30s);
    bool waitForScreen(const std::function<bool()>& predicate, std::string_view what,
                       Milliseconds timeout = 30s);
    // The exit code (128 + signal number for a signal), or -1 with a recorded failure.
    int waitForExit(Milliseconds timeout = 30s);

    bool running() const { return pid_ > 0 && !exited_; }
    pid_t pid() const { return pid_; }

    // The screen.
    char32_t character(int column, int row) const;
    // UTF-8 text of columns first..last of a row, blanks as spaces.
    std::string text(int row, int firstColumn, int lastColumn) const;
    // A whole row, trailing blanks removed.
    std::string rowText(int row) const;
    std::string screenText() const;  // every row, joined by '\n'
    std::string screenDump() const;  // numbered rows and the cursor, for failure messages
    TerminalColour foreground(int column, int row) const;
    TerminalColour background(int column, int row) const;
    CursorPosition cursor() const;
    // The cursor style last set (DECSCUSR: 0 the terminal's own, 3 a blinking underline, ...),
    // -1 while the program has set none.
    int cursorStyle() const { return cursorStyle_; }
    // The shape the terminal had before the program: what it answers when asked, else 0 (its
    // default, which a program that gets no answer gives back).
    int cursorStyleBefore() const { return options_.cursorShape.value_or(0); }
    int columns() const { return options_.columns; }
    int rows() const { return options_.rows; }

    // Every byte the program wrote, and each sixel image (the DCS payload from ESC P to the
    // string terminator) among them.
    const std::string& rawOutput() const { return raw_; }
    std::vector<std::string> sixelImages() const;
    // Lines scrolled off the top of the screen so far. Like xterm with sixel scrolling, the
    // harness moves the cursor below each sixel image (in whole bands of six pixel rows, rows
    // of pixelHeight / rows pixels), scrolling where that passes the last row.
    int scrolls() const { return scrolls_; }

    // The terminal modes now against those before the start; empty when the same (local, input
    // and output modes), else a description of the difference. Meant for after the exit.
    std::string terminalModeChanges() const;
    bool cookedMode() const;  // ICANON and ECHO on
    termios terminalModes() const;

    // Peak resident memory of the running program in KiB (VmHWM), -1 when not available.
    long peakResidentKiB() const;
    // From the exit status: the largest resident size in KiB the kernel recorded.
    long exitMaxResidentKiB() const { return exitMaxRss_; }
    // From the exit status: whether the kernel made a core dump of the program.
    bool exitCoreDumped() const { return exitCoreDumped_; }

    // Kills the program (SIGKILL) and reaps it.
    void kill();

  private:
    std::vector<std::string> programEnvironment() const;
    bool openTerminal();
    // Forks a child with the program's environment that runs `child` and ends; false, with a
    // recorded failure, where no child could be made.
    bool forkFunction(const std::function<void()>& child);
    void feed(const char* bytes, std::size_t length);
    void forward(std::string_view bytes);  // to libvterm
    void handleControlSequence(const std::string& sequence);
    // A device control string: a sixel image, or a request the harness answers itself.
    void handleControlString(const std::string& string);
    void moveBelowSixel(const std::string& image);
    static int countScroll(int columns, const void* cells, void* user);
    void writeToProgram(std::string_view bytes);
    bool readAvailable(int timeoutMs);
    void reap(bool block);
    static void vtermOutput(const char* bytes, std::size_t length, void* user);

    TerminalOptions options_;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    int master_ = -1;
    int slave_ = -1;
    int writeFd_ = -1;  // to the program's input: the pty's master, or a pipe
    int readFd_ = -1;   // from its output
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    long exitMaxRss_ = -1;
    bool exitCoreDumped_ = false;
    termios modesBefore_{};
    std::string raw_;
    // A control sequence the harness may answer itself, held back until it is complete.
    std::string pendingSequence_;
    std::string pendingString_;  // a device control string (a sixel image), up to its end
    int scrolls_ = 0;
    int cursorStyle_ = -1;
    bool reading_ = true;
};

}  // namespace quillmar::test
