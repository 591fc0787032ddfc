#pragma once
// A program run as a child process with its standard input from a pipe the test writes, its
// standard output and error caught in files (so that nothing blocks on them), and further
// descriptors (a password pipe) handed down by number.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_environment.h"
#include "tests/support/scratch_directory.h"

namespace quillmar::test {

struct ChildOptions {
    std::vector<std::string> arguments{};  // argv[1]...
    std::filesystem::path workingDirectory{};
    // Standard input: a file by name, else a pipe the test feeds (closed at once when nothing
    // is fed).
    std::optional<std::filesystem::path> inputFile{};
    // Text on further descriptors, each a pipe closed after its text.
    std::map<int, std::string> descriptorTexts{};
    // Standard output to this file instead of a caught one (a device, /dev/full).
    std::optional<std::filesystem::path> outputFile{};
    // The environment beyond the few variables kept from the test's own (child_environment.h):
    // LANG=C.UTF-8 unless changed here.
    EnvironmentChanges environment{};
};

struct ChildResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    bool coreDumped = false;
    std::string out;
    std::string err;
};

class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const ChildOptions& options);
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to the child's standard input (when it is the test's pipe).
    void feed(const std::string& bytes);
    void closeInput();
    void signal(int number);
    // Waits for the end (SIGKILL after the time-out) and gathers what it wrote.
    ChildResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    ScratchDirectory capture_;
    std::filesystem::path outPath_;
    std::filesystem::path errPath_;
};

// Why this process's system calls cannot be seen, where they cannot: both programs make
// themselves undumpable, which leaves their /proc files to root, so only a process with ptrace
// rights over them (root, as a rule) can look. Nothing when they can be seen.
std::optional<std::string> systemCallsHidden(pid_t pid);

// Waits until the process's main thread is blocked in this system call (its number, as
// /proc/PID/syscall shows it), running meanwhile between looks; false when it is not within the
// time-out.
bool waitUntilBlockedIn(pid_t pid, long systemCall, std::chrono::milliseconds timeout,
                        const std::function<void()>& meanwhile = {});
// The same for any thread of the process.
bool waitUntilAThreadBlockedIn(pid_t pid, long systemCall, std::chrono::milliseconds timeout);

// While it lives, the programs started meanwhile leave a crash signal to their own handler and
// the default action even in a sanitizer build, whose handler would report it and exit instead.
class CrashSignalsToTheProgram {
  public:
    CrashSignalsToTheProgram();
    ~CrashSignalsToTheProgram();
    CrashSignalsToTheProgram(const CrashSignalsToTheProgram&) = delete;
    CrashSignalsToTheProgram& operator=(const CrashSignalsToTheProgram&) = delete;

  private:
    std::optional<std::string> previous_;
};

// Runs to the end, feeding input on standard input.
ChildResult runChild(const std::filesystem::path& program, const ChildOptions& options,
                     const std::string& input = {});

}  // namespace quillmar::test
