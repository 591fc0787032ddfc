#include "tests/support/terminal_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_environment.h"

namespace quillmar::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long press stays quiet after an Escape, so that the program can take it as a key by itself.
constexpr Milliseconds EscapeGap{100};
constexpr int PollSliceMs = 50;

// Encodes one code point, taking six bits for each trailing byte: U+2500 becomes E2 94 80.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

TerminalColour fromVTerm(const VTermColor& colour) {
    TerminalColour result;
    // The default test comes first because a default colour in vterm also has an RGB or indexed
    // form and would otherwise be reported as that.
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        result.kind = TerminalColour::Kind::Default;
    } else if (VTERM_COLOR_IS_INDEXED(&colour)) {
        result.kind = TerminalColour::Kind::Indexed;
        result.index = colour.indexed.idx;
    } else {
        result.kind = TerminalColour::Kind::Rgb;
        result.red = colour.rgb.red;
        result.green = colour.rgb.green;
        result.blue = colour.rgb.blue;
    }
    return result;
}

// The arrows are sent in their ESC [ form whatever cursor key mode the program has set. Enter is a
// carriage return, as a keyboard sends it, and Backspace is DEL.
std::string keyBytes(Key key) {
    switch (key) {
        case Key::Enter:
            return "\r";
        case Key::Backspace:
            return "\x7f";
        case Key::Escape:
            return "\x1b";
        case Key::Up:
            return "\x1b[A";
        case Key::Down:
            return "\x1b[B";
        case Key::Right:
            return "\x1b[C";
        case Key::Left:
            return "\x1b[D";
        case Key::F1:
            return "\x1bOP";
        case Key::CtrlC:
            return "\x03";
        case Key::Tab:
            return "\t";
    }
    return {};
}

// Empty when nothing changed, so that terminalModeChanges can join the results and give an empty
// string for unchanged modes.
std::string describeFlags(const char* name, tcflag_t before, tcflag_t after) {
    if (before == after) {
        return {};
    }
    std::ostringstream out;
    out << name << " 0x" << std::hex << before << " -> 0x" << after << "; ";
    return out.str();
}

}  // namespace

std::string describe(const TerminalColour& colour) {
    switch (colour.kind) {
        case TerminalColour::Kind::Default:
            return "default";
        case TerminalColour::Kind::Indexed:
            return "index " + std::to_string(colour.index);
        case TerminalColour::Kind::Rgb:
            return "rgb(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
                   std::to_string(colour.blue) + ")";
    }
    return "?";
}

TerminalHarness::TerminalHarness(TerminalOptions options) : options_(std::move(options)) {
    vterm_ = vterm_new(options_.rows, options_.columns);
    vterm_set_utf8(vterm_, 1);
    // vterm's own replies, such as a cursor position report, reach the program by the same path as
    // typed keys.
    vterm_output_set_callback(vterm_, &TerminalHarness::vtermOutput, this);
    state_ = vterm_obtain_state(vterm_);
    // Bold text keeps the colour index the program chose instead of moving to the bright one.
    vterm_state_set_bold_highbright(state_, 0);
    screen_ = vterm_obtain_screen(vterm_);
    // vterm keeps the pointer to this table, so it must outlive the terminal. One static table
    // serves all harnesses, as the object is passed separately as the user pointer.
    static const VTermScreenCallbacks callbacks = [] {
        VTermScreenCallbacks c{};
        c.sb_pushline = [](int columns, const VTermScreenCell* cells, void* user) {
            return countScroll(columns, cells, user);
        };
        return c;
    }();
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Without this vterm ignores a switch to the alternate screen, and a full-screen program would
    // draw over the main one.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

TerminalHarness::~TerminalHarness() {
    kill();
    closeInput();
    closeOutput();
    if (master_ >= 0) {
        ::close(master_);
    }
    if (slave_ >= 0) {
        ::close(slave_);
    }
    vterm_free(vterm_);
}

bool TerminalHarness::openTerminal() {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options_.columns);
    size.ws_row = static_cast<unsigned short>(options_.rows);
    size.ws_xpixel = static_cast<unsigned short>(options_.pixelWidth);
    size.ws_ypixel = static_cast<unsigned short>(options_.pixelHeight);
    // The parent keeps the slave side open, so the terminal modes the program leaves behind can
    // be read after it has ended.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return false;
    }
    tcgetattr(slave_, &modesBefore_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    writeFd_ = master_;
    readFd_ = master_;
    return true;
}

std::vector<std::string> TerminalHarness::programEnvironment() const {
    return chosenEnvironment({{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}},
                             options_.environment);
}

bool TerminalHarness::startFunction(const std::function<void(int terminalFd)>& body,
                                    bool ownProcessGroup) {
    if (!openTerminal()) {
        return false;
    }
    return forkFunction([&] {
        if (ownProcessGroup) {
            setpgid(0, 0);
        }
        ::close(master_);
        body(slave_);
    });
}

bool TerminalHarness::forkFunction(const std::function<void()>& child) {
    std::fflush(nullptr);  // nothing buffered here is written twice
    pid_ = fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        replaceEnvironment(programEnvironment());
        child();
        std::_Exit(99);
    }
    return true;
}

bool TerminalHarness::startFunctionOnPipes(
    const std::function<void(int inputFd, int outputFd)>& body) {
    int keys[2];
    int screen[2];
    if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(screen, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    if (!forkFunction([&] {
            ::close(keys[1]);
            ::close(screen[0]);
            body(keys[0], screen[1]);
        })) {
        return false;
    }
    ::close(keys[0]);
    ::close(screen[1]);
    writeFd_ = keys[1];
    readFd_ = screen[0];
    fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
    fcntl(readFd_, F_SETFL, fcntl(readFd_, F_GETFL) | O_NONBLOCK);
    return true;
}

void TerminalHarness::closeInput() {
    if (writeFd_ >= 0 && writeFd_ != master_) {
        ::close(writeFd_);
    }
    writeFd_ = -1;
}

void TerminalHarness::closeOutput() {
    if (readFd_ >= 0 && readFd_ != master_) {
        ::close(readFd_);
    }
    readFd_ = -1;
}

bool TerminalHarness::start(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory) {
    if (!openTerminal()) {
        return false;
    }

    std::vector<std::string> environment = programEnvironment();
    std::vector<char*> envp = environmentPointers(environment);
    std::string path = program.string();
    std::vector<std::string> argumentCopies{path};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::string directory = workingDirectory.string();

    pid_ = fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        close_range(3, ~0U, 0);
        if (options_.standardInputClosed) {
            close(0);
        }
        if (options_.fileSizeLimit) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(*options_.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        signal(SIGPIPE, SIG_DFL);
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        execve(path.c_str(), argv.data(), envp.data());
        const char message[] = "exec failed\r\n";
        [[maybe_unused]] auto written = ::write(2, message, sizeof message - 1);
        _exit(127);
    }
    return true;
}

// vterm calls this from within vterm_input_write, that is, while forward is still running.
void TerminalHarness::vtermOutput(const char* bytes, std::size_t length, void* user) {
    static_cast<TerminalHarness*>(user)->writeToProgram(std::string_view(bytes, length));
}

void TerminalHarness::writeToProgram(std::string_view bytes) {
    const auto deadline = Clock::now() + 10s;
    while (!bytes.empty() && Clock::now() < deadline) {
        if (writeFd_ < 0) {
            return;
        }
        ssize_t written = ::write(writeFd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                return;
            }
            // The terminal's input is full: take the program's output while it reads on.
            pollfd entries[1] = {{writeFd_, POLLOUT, 0}};
            ::poll(entries, 1, 10);
            while (readAvailable(0)) {
            }
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!bytes.empty()) {
        ADD_FAILURE() << "The program took no more input; " << bytes.size() << " bytes not sent\n"
                      << screenDump();
    }
}

// The cell size is worked out first, in whole pixels: 640 pixels over 80 columns are 8 each, so
// 100 columns make 800.
void TerminalHarness::resize(int columns, int rows) {
    // The cells keep their size in pixels, as when a window is dragged larger or smaller.
    options_.pixelWidth = options_.pixelWidth / options_.columns * columns;
    options_.pixelHeight = options_.pixelHeight / options_.rows * rows;
    options_.columns = columns;
    options_.rows = rows;
    // Lines a smaller window pushes off the top are the user's doing, not a scroll.
    const int scrolled = scrolls_;
    // The model changes size before the program is told, so that its redraw meets a screen of the
    // new size.
    vterm_set_size(vterm_, rows, columns);
    scrolls_ = scrolled;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_xpixel = static_cast<unsigned short>(options_.pixelWidth);
    size.ws_ypixel = static_cast<unsigned short>(options_.pixelHeight);
    // Setting a changed size makes the kernel send SIGWINCH to the terminal's foreground process
    // group.
    ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalHarness::type(std::string_view bytes) {
    writeToProgram(bytes);
}

void TerminalHarness::press(Key key, int times) {
    for (int i = 0; i < times; ++i) {
        writeToProgram(keyBytes(key));
        if (key == Key::Escape) {
            // A lone Escape must not run into the next key, or it reads as a sequence.
            auto until = Clock::now() + EscapeGap;
            // readAvailable returns as soon as output arrives, so it is called until the whole gap
            // has passed. The added millisecond makes up for the truncated remainder, which would
            // otherwise become a zero timeout and a busy loop.
            while (Clock::now() < until) {
                auto left = std::chrono::duration_cast<Milliseconds>(until - Clock::now());
                readAvailable(static_cast<int>(left.count()) + 1);
            }
        }
    }
}

bool TerminalHarness::readAvailable(int timeoutMs) {
    if (!reading_ || readFd_ < 0) {
        std::this_thread::sleep_for(Milliseconds(std::max(timeoutMs, 0)));
        return false;
    }
    pollfd entry{readFd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, timeoutMs);
    if (ready <= 0 || (entry.revents & POLLIN) == 0) {
        return false;
    }
    char buffer[65536];
    ssize_t got = ::read(readFd_, buffer, sizeof buffer);
    if (got <= 0) {
        return false;
    }
    feed(buffer, static_cast<std::size_t>(got));
    return true;
}

void TerminalHarness::pump() {
    while (readAvailable(0)) {
    }
}

// vterm calls this for each line pushed off the top into scrollback; only their number is kept.
int TerminalHarness::countScroll(int, const void*, void* user) {
    ++static_cast<TerminalHarness*>(user)->scrolls_;
    return 1;
}

void TerminalHarness::feed(const char* bytes, std::size_t length) {
    raw_.append(bytes, length);
    std::string plain;
    for (std::size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (!pendingString_.empty()) {
            pendingString_ += c;
            if (pendingString_.ends_with("\x1b\\")) {
                forward(plain);
                plain.clear();
                handleControlString(pendingString_);
                pendingString_.clear();
            }
            continue;
        }
        if (pendingSequence_.size() == 1 && c == 'P') {
            pendingString_ = "\x1bP";
            pendingSequence_.clear();
            continue;
        }
        if (pendingSequence_.empty()) {
            if (c == '\x1b') {
                pendingSequence_ = c;
            } else {
                plain += c;
            }
            continue;
        }
        if (pendingSequence_.size() == 1) {
            if (c == '[') {
                pendingSequence_ += c;
            } else {
                plain += pendingSequence_;
                pendingSequence_.clear();
                --i;  // look at this byte again as ordinary output
            }
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x3F) {
            pendingSequence_ += c;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            pendingSequence_ += c;
            forward(plain);
            plain.clear();
            std::string sequence;
            sequence.swap(pendingSequence_);
            handleControlSequence(sequence);
        } else {
            plain += pendingSequence_;
            pendingSequence_.clear();
            --i;
        }
    }
    forward(plain);
}

void TerminalHarness::handleControlString(const std::string& string) {
    if (string.starts_with("\x1bP$q")) {
        // libvterm would answer a cursor shape request with its own blinking block.
        if (string == "\x1bP$q q\x1b\\" && options_.cursorShape) {
            const int shape = cursorStyle_ >= 0 ? cursorStyle_ : *options_.cursorShape;
            writeToProgram("\x1bP1$r" + std::to_string(shape) + " q\x1b\\");
        }
        return;
    }
    forward(string);
    moveBelowSixel(string);
}

// Puts the cursor under the image as a sixel terminal would, since the model has no picture to
// move it. Example with 20-pixel cells and 24 rows: an image 50 high in 9 bands counts as 54 and
// covers 3 rows. From row 23 that leads to row 26, so the cursor goes to row 24 and two line feeds
// scroll the screen.
void TerminalHarness::moveBelowSixel(const std::string& image) {
    // The search starts after ESC P. Only digits and semicolons may precede the 'q' of a sixel
    // image; other device control strings leave the cursor alone.
    const std::size_t body = image.find_first_not_of("0123456789;", 2);
    if (body == std::string::npos || image[body] != 'q' || options_.pixelHeight <= 0) {
        return;
    }
    // The height from the raster attributes ("Pan;Pad;Ph;Pv), else from the bands drawn.
    int height = 0;
    if (image.compare(body + 1, 1, "\"") == 0) {
        int values[4] = {0, 0, 0, 0};
        std::sscanf(image.c_str() + body + 2, "%d;%d;%d;%d", &values[0], &values[1], &values[2],
                    &values[3]);
        height = values[3];
    }
    const int bands = static_cast<int>(std::count(image.begin(), image.end(), '-')) + 1;
    height = std::max(height, 6 * bands);
    // Rounded up to whole bands of six pixel rows, and below that to whole character rows.
    const int painted = (height + 5) / 6 * 6;
    const int cellHeight = options_.pixelHeight / options_.rows;
    const int covered = (painted + cellHeight - 1) / cellHeight;
    const CursorPosition at = cursor();
    const int below = at.row + covered;
    std::string move = "\x1b[" + std::to_string(std::min(below, options_.rows)) + ";" +
                       std::to_string(at.column) + "H";
    // Line feeds on the last row scroll the model and keep the column; there are none when the
    // image fits.
    move.append(static_cast<std::size_t>(std::max(0, below - options_.rows)), '\n');
    forward(move);
}

void TerminalHarness::forward(std::string_view bytes) {
    if (!bytes.empty()) {
        vterm_input_write(vterm_, bytes.data(), bytes.size());
    }
}

// Answers the queries the options describe and returns, so that vterm does not answer them a
// second time. Everything else goes on to vterm.
void TerminalHarness::handleControlSequence(const std::string& sequence) {
    // Cuts off ESC [ and the final byte: "14" remains of ESC [ 14 t, and nothing of ESC [ c.
    std::string parameters = sequence.substr(2, sequence.size() - 3);
    char final = sequence.back();
    bool pixels = options_.pixelWidth > 0 && options_.pixelHeight > 0;
    // The cursor shape request, whose space before the 'q' counts among the parameters here. It is
    // noted and still forwarded.
    if (final == 'q' && parameters.ends_with(' ')) {
        const std::string style = parameters.substr(0, parameters.size() - 1);
        cursorStyle_ = style.empty() ? 0 : std::atoi(style.c_str());
    }
    // The device attributes query; the 4 in the reply announces sixel graphics.
    if (final == 'c' && options_.sixel && (parameters.empty() || parameters == "0")) {
        writeToProgram("\x1b[?63;1;2;4c");
        return;
    }
    // A query for the largest sixel size; the reply repeats item 2, then gives status 0, width and
    // height.
    if (final == 'S' && parameters == "?2;1" && options_.largestGraphicWidth > 0) {
        writeToProgram("\x1b[?2;0;" + std::to_string(options_.largestGraphicWidth) + ";" +
                       std::to_string(options_.largestGraphicHeight) + "S");
        return;
    }
    // Parameter 14 asks for the text area in pixels and 16 for one cell. Both replies put height
    // before width: 640 by 480 pixels at 80 by 24 cells gives ESC [ 6;20;8 t for the cell.
    if (final == 't' && pixels && parameters == "14") {
        writeToProgram("\x1b[4;" + std::to_string(options_.pixelHeight) + ";" +
                       std::to_string(options_.pixelWidth) + "t");
        return;
    }
    if (final == 't' && pixels && parameters == "16") {
        writeToProgram("\x1b[6;" + std::to_string(options_.pixelHeight / options_.rows) + ";" +
                       std::to_string(options_.pixelWidth / options_.columns) + "t");
        return;
    }
    forward(sequence);
}

// Collects the child's status once. After that its pid may belong to another process, so exited_
// keeps both reap and kill away from it. Without block, a child still running changes nothing.
void TerminalHarness::reap(bool block) {
    if (pid_ <= 0 || exited_) {
        return;
    }
    int status = 0;
    rusage usage{};
    pid_t done;
    do {
        done = wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) {
        return;
    }
    exited_ = true;
    exitMaxRss_ = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
        exitCode_ = 128 + WTERMSIG(status);
        exitCoreDumped_ = WCOREDUMP(status);
    }
}

bool TerminalHarness::waitForText(int row, std::string_view text, Milliseconds timeout) {
    std::string what = "row " + std::to_string(row) + " to contain \"" + std::string(text) + "\"";
    return waitForScreen([&] { return rowText(row).find(text) != std::string::npos; }, what,
                         timeout);
}

// Each round reads the pending output and tests the predicate before it looks at exited_. As reap
// comes last in the round, a program that has just ended still gets its final output read and
// judged.
bool TerminalHarness::waitForScreen(const std::function<bool()>& predicate, std::string_view what,
                                    Milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
        pump();
        if (predicate()) {
            return true;
        }
        if (exited_) {
            ADD_FAILURE() << "The program ended (exit code " << exitCode_ << ") before " << what
                          << "\n"
                          << screenDump();
            return false;
        }
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "Timed out after " << timeout.count() << " ms waiting for " << what
                          << "\n"
                          << screenDump();
            return false;
        }
        // The slice is short because the harness holds the slave side open: the program's end
        // causes no hangup on the master, and only reap notices it.
        readAvailable(static_cast<int>(std::min<long>(left.count(), PollSliceMs)));
        reap(false);
    }
}

int TerminalHarness::waitForExit(Milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
        reap(false);
        if (exited_ || pid_ <= 0) {
            // What the program wrote just before its end may still be in the terminal.
            pump();
            return exitCode_;
        }
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "Timed out after " << timeout.count()
                          << " ms waiting for the program to end\n"
                          << screenDump();
            return -1;
        }
        // Reading goes on during the wait, as a program blocked on a full terminal could not end.
        readAvailable(static_cast<int>(std::min<long>(left.count(), 20)));
    }
}

void TerminalHarness::kill() {
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        // Blocks until the child is gone; SIGKILL cannot be caught, so the wait does not depend on
        // the program.
        reap(true);
    }
}

// Columns and rows count from 1 here and from 0 in vterm. A cell nothing was written to reads as a
// space.
char32_t TerminalHarness::character(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

// Both columns are included. A cell may hold a base character with combining marks, and all of
// them are copied.
std::string TerminalHarness::text(int row, int firstColumn, int lastColumn) const {
    std::string out;
    for (int column = firstColumn; column <= lastColumn; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
        if (cell.chars[0] == 0) {
            out += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
            // vterm marks the second cell of a wide character with -1. It adds nothing, so the
            // text can have fewer characters than columns.
            if (cell.chars[i] != static_cast<uint32_t>(-1)) {
                appendUtf8(out, static_cast<char32_t>(cell.chars[i]));
            }
        }
    }
    return out;
}

std::string TerminalHarness::rowText(int row) const {
    std::string line = text(row, 1, options_.columns);
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::string TerminalHarness::screenText() const {
    std::string out;
    for (int row = 1; row <= options_.rows; ++row) {
        out += rowText(row);
        if (row < options_.rows) {
            out += '\n';
        }
    }
    return out;
}

std::string TerminalHarness::screenDump() const {
    std::ostringstream out;
    out << "Screen (cursor at column " << cursor().column << ", row " << cursor().row << "):\n";
    for (int row = 1; row <= options_.rows; ++row) {
        out << (row < 10 ? " " : "") << row << "|" << rowText(row) << "\n";
    }
    return out.str();
}

// The colour set for the cell's text, without regard to its reverse attribute; the same holds for
// background.
TerminalColour TerminalHarness::foreground(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return fromVTerm(cell.fg);
}

TerminalColour TerminalHarness::background(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return fromVTerm(cell.bg);
}

CursorPosition TerminalHarness::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(state_, &position);
    return {position.col + 1, position.row + 1};
}

std::vector<std::string> TerminalHarness::sixelImages() const {
    std::vector<std::string> images;
    std::size_t at = 0;
    while ((at = raw_.find("\x1bP", at)) != std::string::npos) {
        std::size_t end = raw_.find("\x1b\\", at);
        if (end == std::string::npos) {
            break;
        }
        std::string body = raw_.substr(at + 2, end - at - 2);
        std::size_t introducer = body.find_first_not_of("0123456789;");
        if (introducer != std::string::npos && body[introducer] == 'q') {
            images.push_back(body);
        }
        at = end + 2;
    }
    return images;
}

// Compares the modes now with those from before the start; an empty result means no difference in
// the four flag words, VMIN and VTIME. It also works after the program has ended, as the harness
// holds its own slave descriptor.
std::string TerminalHarness::terminalModeChanges() const {
    termios now{};
    if (slave_ < 0 || tcgetattr(slave_, &now) != 0) {
        return "terminal modes unreadable";
    }
    std::string changes = describeFlags("c_lflag", modesBefore_.c_lflag, now.c_lflag) +
                          describeFlags("c_iflag", modesBefore_.c_iflag, now.c_iflag) +
                          describeFlags("c_oflag", modesBefore_.c_oflag, now.c_oflag) +
                          describeFlags("c_cflag", modesBefore_.c_cflag, now.c_cflag);
    if (now.c_cc[VMIN] != modesBefore_.c_cc[VMIN] || now.c_cc[VTIME] != modesBefore_.c_cc[VTIME]) {
        changes += "VMIN/VTIME changed; ";
    }
    return changes;
}

termios TerminalHarness::terminalModes() const {
    termios now{};
    if (slave_ >= 0) {
        tcgetattr(slave_, &now);
    }
    return now;
}

// True only with both line editing and echo on; an unreadable terminal counts as not cooked.
bool TerminalHarness::cookedMode() const {
    termios now{};
    if (slave_ < 0 || tcgetattr(slave_, &now) != 0) {
        return false;
    }
    return (now.c_lflag & ICANON) != 0 && (now.c_lflag & ECHO) != 0;
}

// Reads the kernel's high-water mark for a running child and gives -1 otherwise; for an ended one,
// reap has stored exitMaxRss_.
long TerminalHarness::peakResidentKiB() const {
    if (!running()) {
        return -1;
    }
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // stol skips the blanks after the colon and stops before the unit.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace quillmar::test
