/*
 * Settles what can be decided before the menu starts: requests for help or the version, and a
 * missing terminal. Both checks return an exit status when the program should stop there and
 * nothing when it should go on. The request is read from the first word of the joined command
 * line, not from argv[1] as it stands.
 */
#include "menu/program_arguments.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillmar {

namespace {

// The help file as installed beside the program (share/quillmar under the prefix it was
// installed to), else the copy a build puts next to the program, else where an install puts
// it. Nothing names the folder the program was built from.
std::string helpFilePath() {
    std::error_code error;
    // The error_code form does not throw; if the link cannot be read, the installed path below is
    // the answer.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // A program at /opt/q/bin/quillmar looks under /opt/q first, then for
        // /opt/q/bin/quillmar.txt.
        for (const auto& candidate : {program.parent_path().parent_path() / QUILLMAR_HELP_RELATIVE,
                                      program.parent_path() / "quillmar.txt"}) {
            // A candidate that cannot be examined counts as absent, and the search moves on.
            if (std::filesystem::exists(candidate, error)) {
                return candidate.lexically_normal().string();
            }
        }
    }
    return QUILLMAR_HELP_INSTALLED;
}

void showHelp() {
    std::printf(
        "Usage: quillmar [t]\n"
        "Encrypts and decrypts one file at a time under a password, from a menu on an\n"
        "80 x 25 text screen, in the QM1 container format (a legacy format, NOT modern\n"
        "cryptography).\n"
        "\n"
        "  t, T        text-only mode: progress as status lines and dots, no graphics\n"
        "  -h, --help  show this help and exit\n"
        "  --version   show the version and exit\n"
        "\n"
        "Only a first argument of exactly t or T selects text-only mode; others are ignored.\n"
        "In the menu, Up and Down move, Enter chooses; Ctrl-C ends the program.\n"
        "Exit status: 0 after Quit, 1 after an ERROR: message, 255 after Ctrl-C.\n"
        "\n"
        "Help file: %s\n"
        "For scripts and pipes (no terminal needed), use quillmar-cli: quillmar-cli --help\n",
        helpFilePath().c_str());
}

}  // namespace

// Arguments are joined by spaces and split again at bytes up to 32, so an empty argument is passed
// over and a quoted "-h now" yields "-h". With no arguments the word is empty. The result points
// into line, which the caller must keep alive and unchanged while using it.
std::string_view firstCommandWord(int argc, const char* const* argv, std::string& line) {
    line.clear();
    for (int i = 1; i < argc; ++i) {
        line += argv[i];
        line += ' ';
    }
    std::size_t start = 0;
    // Without the cast, bytes from 128 up would be negative where char is signed, and would pass
    // for blanks.
    while (start < line.size() && static_cast<unsigned char>(line[start]) <= 32) {
        ++start;
    }
    std::size_t end = start;
    while (end < line.size() && static_cast<unsigned char>(line[end]) > 32) {
        ++end;
    }
    return std::string_view(line).substr(start, end - start);
}

std::optional<int> answerInformationRequest(int argc, const char* const* argv) {
    std::string line;
    const std::string_view first = firstCommandWord(argc, argv, line);
    if (first == "--help" || first == "-h") {
        showHelp();
        return 0;
    }
    if (first == "--version") {
        std::printf("quillmar %s\n", QUILLMAR_VERSION);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> refuseWithoutTerminal() {
    // Input is tested first, so when neither is a terminal the message names standard input.
    const char* which = ::isatty(STDIN_FILENO) != 1    ? "standard input is"
                        : ::isatty(STDOUT_FILENO) != 1 ? "standard output is"
                                                       : nullptr;
    if (which == nullptr) {
        return std::nullopt;
    }
    // Written to standard error because standard output may be the very stream that was
    // redirected.
    std::fprintf(stderr,
                 "quillmar: %s not a terminal; the menu needs one (for scripts and pipes use "
                 "quillmar-cli)\n",
                 which);
    return 1;
}

}  // namespace quillmar
