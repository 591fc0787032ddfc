#pragma once
// What the menu program does before its console starts: answering --help and --version, and
// refusing to run where there is no terminal to draw on.

#include <optional>
#include <string_view>

namespace quillmar {

// The first word of the command line, split as one line at runs of codes up to 32 (not as the
// shell split it); empty when there is none.
std::string_view firstCommandWord(int argc, const char* const* argv, std::string& line);

// For a first word of --help, -h or --version: writes the answer to standard output and gives
// the exit code. Nothing for any other command line.
std::optional<int> answerInformationRequest(int argc, const char* const* argv);

// When standard input or output is not a terminal: one line on standard error and the exit
// code. Nothing when both are terminals.
std::optional<int> refuseWithoutTerminal();

}  // namespace quillmar
