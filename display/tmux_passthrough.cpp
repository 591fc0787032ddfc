/*
 * Wraps bytes so that tmux passes them on, and finds where the pane stands on the outer terminal.
 * For the position, tmuxPaneOrigin runs the tmux command through outputOf and hands the reply to
 * paneOriginFrom, which splits it into words and adds up the offsets. A failure at any step comes
 * back as an empty optional, so callers see one kind of "unknown".
 */
#include "display/tmux_passthrough.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace quillmar {
namespace {

// paneOriginFrom reads these four fields by position, so order and number must match there.
constexpr std::string_view PaneFormat = "#{pane_left} #{pane_top} #{status} #{status-position}";
// Limits each single wait for output in outputOf; the count starts anew after every read.
constexpr int AskTimeoutMs = 500;

std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one non-negative number that fits an int: "12x", "-1" and an empty
    // text all give nothing.
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> words(std::string_view text) {
    // The results are views into text, which must outlive them. Runs of separators yield no empty
    // words, so a closing newline adds none.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \n", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        out.push_back(text.substr(start, end - start));
        at = end;
    }
    return out;
}

// The output of a command, or nothing where it fails or takes too long.
std::optional<std::string> outputOf(std::vector<std::string> arguments) {
    int pipeEnds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor
    // 1 below survives the exec.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With input and errors on /dev/null, the command can neither take the user's keys nor write
    // over the screen.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // argv points into these strings, so arguments must stay unchanged until the spawn.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, read would never report the end of the output.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return std::nullopt;
    }
    std::string out;
    bool ended = false;
    pollfd readable{pipeEnds[0], POLLIN, 0};
    // Only end of file sets ended; a timeout, an error or reaching 4096 bytes leaves it false, and
    // the output is then discarded.
    while (out.size() < 4096 && poll(&readable, 1, AskTimeoutMs) > 0) {
        char buffer[256];
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0) {
            ended = got == 0;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    // Killed first, so that the wait below does not hang on a command that is still running.
    if (!ended) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string tmuxPassthrough(std::string_view bytes) {
    std::string out = "\x1bPtmux;";
    for (const char c : bytes) {
        if (c == '\x1b') {
            out += '\x1b';
        }
        out += c;
    }
    out += "\x1b\\";
    return out;
}

std::optional<CellOrigin> paneOriginFrom(std::string_view reply) {
    const std::vector<std::string_view> items = words(reply);
    if (items.size() != 4) {
        return std::nullopt;
    }
    const std::optional<int> left = number(items[0]);
    const std::optional<int> top = number(items[1]);
    // "on" is one line, "off" none, a number that many.
    const std::optional<int> lines = items[2] == "on"    ? std::optional<int>(1)
                                     : items[2] == "off" ? std::optional<int>(0)
                                                         : number(items[2]);
    if (!left || !top || !lines) {
        return std::nullopt;
    }
    // tmux counts from 0, cells from 1. "40 0 on top" gives column 41, row 2; with "bottom" the
    // row is 1.
    return CellOrigin{1 + *left, 1 + *top + (items[3] == "top" ? *lines : 0)};
}

std::optional<CellOrigin> tmuxPaneOrigin() {
    std::vector<std::string> arguments = {"tmux", "display-message", "-p"};
    // Names the pane this program runs in, which need not be the active one.
    if (const char* pane = std::getenv("TMUX_PANE"); pane != nullptr && *pane != '\0') {
        arguments.insert(arguments.end(), {"-t", pane});
    }
    arguments.emplace_back(PaneFormat);
    const std::optional<std::string> reply = outputOf(std::move(arguments));
    return reply ? paneOriginFrom(*reply) : std::nullopt;
}

}  // namespace quillmar
