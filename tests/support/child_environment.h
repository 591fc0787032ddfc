#pragma once
// The environment of every program a test starts: what the test chose, never what the caller's
// shell happened to have. A short list is kept from the test's own environment (the search
// path, the home folder and the sanitizers' settings that the test's build gives); everything
// else, a multiplexer's variables, a desktop and a locale among them, comes from the test.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// Changes for a program: a value sets the variable, nullopt leaves it out.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The variables kept from this process, when it has them.
inline constexpr const char* KeptVariables[] = {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                                "LSAN_OPTIONS"};

// NAME=VALUE entries: the kept variables, then defaults, then changes, each overriding the last.
std::vector<std::string> chosenEnvironment(const EnvironmentChanges& defaults,
                                           const EnvironmentChanges& changes = {});

// The same entries as execve takes them; the pointers stay valid while entries lives.
std::vector<char*> environmentPointers(std::vector<std::string>& entries);

// In a forked child that goes on running the test's own code: replaces this process's
// environment with the chosen one.
void replaceEnvironment(const std::vector<std::string>& entries);

}  // namespace quillmar::test
