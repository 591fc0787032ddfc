#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quillmar::test {

namespace {

// A file that cannot be opened yields an empty string, which the /proc polls count as "not
// blocked".
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void moveTo(int from, int to) {
    if (from != to) {
        ::dup2(from, to);
        ::close(from);
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const ChildOptions& options) {
    // A child that stops reading must not end the test through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    outPath_ = capture_ / "out";
    errPath_ = capture_ / "err";

    int inputPipe[2] = {-1, -1};
    if (!options.inputFile && ::pipe2(inputPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::map<int, int> readEnds;
    for (const auto& [fd, text] : options.descriptorTexts) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // Password-sized texts fit in the pipe's buffer: written before the child starts.
        if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("write to pipe");
        }
        ::close(ends[1]);
        readEnds[fd] = ends[0];
    }

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    std::vector<std::string> environment =
        chosenEnvironment({{"LANG", "C.UTF-8"}}, options.environment);
    const std::vector<char*> envp = environmentPointers(environment);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
        ::setpgid(0, 0);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
            ::_exit(126);
        }
        const int in =
            options.inputFile ? ::open(options.inputFile->c_str(), O_RDONLY) : ::dup(inputPipe[0]);
        const std::filesystem::path outTarget = options.outputFile.value_or(outPath_);
        const int out = ::open(outTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) {
            ::_exit(126);
        }
        // Above every number the test hands down, so that moving them clobbers nothing.
        int spare = 100;
        std::map<int, int> lifted;
        for (const auto& [target, fd] : readEnds) {
            lifted[target] = ::fcntl(fd, F_DUPFD, spare++);
        }
        moveTo(::fcntl(in, F_DUPFD, spare++), STDIN_FILENO);
        moveTo(::fcntl(out, F_DUPFD, spare++), STDOUT_FILENO);
        moveTo(::fcntl(err, F_DUPFD, spare++), STDERR_FILENO);
        for (const auto& [target, fd] : lifted) {
            moveTo(fd, target);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0].c_str(), pointers.data(), envp.data());
        ::_exit(127);
    }
    for (const auto& [fd, readEnd] : readEnds) {
        ::close(readEnd);
    }
    if (!options.inputFile) {
        ::close(inputPipe[0]);
        input_ = inputPipe[1];
    }
}

ChildProcess::~ChildProcess() {
    closeInput();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::feed(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take only part of the bytes, so each round goes on from what is done. Without
        // a pipe, input_ is -1, the write fails and the call returns.
        const ssize_t put = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the child stopped reading
        }
        done += static_cast<std::size_t>(put);
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        // Makes a second call harmless: wait and the destructor both close the input.
        input_ = -1;
    }
}

std::optional<std::string> systemCallsHidden(pid_t pid) {
    // Asked of this process's own rights rather than of the program's /proc file, which turns
    // root's only once the program has started far enough.
    std::ifstream status("/proc/self/status");
    constexpr unsigned SysPtrace = 19;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) {
            // The text after the seven characters of the label is a hexadecimal mask. Bit 19 alone
            // is 0x80000, which shifted right by 19 leaves 1.
            const unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
            if ((effective >> SysPtrace & 1) != 0) {
                return std::nullopt;
            }
        }
    }
    return "seeing where the program waits needs ptrace rights over it (CAP_SYS_PTRACE): /proc/" +
           std::to_string(pid) + "/syscall";
}

namespace {

// Waits until `blocked` holds twice in a row, running `meanwhile` between looks: a call that is
// only passing through is seldom caught twice.
bool waitUntil(const std::function<bool()>& blocked, std::chrono::milliseconds timeout,
               const std::function<void()>& meanwhile) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // A miss starts the count again: hit, miss, hit, hit counts 1, 0, 1, 2 and succeeds on the
        // fourth look.
        seen = blocked() ? seen + 1 : 0;
        if (seen == 2) {
            return true;
        }
        if (meanwhile) {
            meanwhile();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

bool waitUntilBlockedIn(pid_t pid, long systemCall, std::chrono::milliseconds timeout,
                        const std::function<void()>& meanwhile) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    // The space ends the number, so that a wait for call 2 does not match a line starting with 23.
    const std::string wanted = std::to_string(systemCall) + " ";
    return waitUntil([&] { return slurp(path).starts_with(wanted); }, timeout, meanwhile);
}

bool waitUntilAThreadBlockedIn(pid_t pid, long systemCall, std::chrono::milliseconds timeout) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    const std::string wanted = std::to_string(systemCall) + " ";
    // The two hits in a row may come from different threads. If the task folder cannot be opened,
    // the loop has no entries and the look is a miss.
    return waitUntil(
        [&] {
            std::error_code failed;
            for (const auto& task : std::filesystem::directory_iterator(tasks, failed)) {
                if (slurp(task.path() / "syscall").starts_with(wanted)) {
                    return true;
                }
            }
            return false;
        },
        timeout, {});
}

CrashSignalsToTheProgram::CrashSignalsToTheProgram() {
    if (const char* options = std::getenv("ASAN_OPTIONS")) {
        previous_ = options;
    }
    // Appended last because the sanitizer lets a later setting override an earlier one; other
    // options already in the variable stay in force.
    const std::string options = previous_.value_or("") +
                                ":handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0"
                                ":handle_sigill=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
}

CrashSignalsToTheProgram::~CrashSignalsToTheProgram() {
    // An unset variable is kept apart from an empty one, so each comes back as it was.
    if (previous_) {
        ::setenv("ASAN_OPTIONS", previous_->c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
}

void ChildProcess::signal(int number) {
    ::kill(pid_, number);
}

ChildResult ChildProcess::wait(std::chrono::milliseconds timeout) {
    // A child that reads its input to the end can only finish once this end is closed.
    closeInput();
    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // The status now normally shows SIGKILL as the ending signal, and this note stands
            // ahead of the child's own error text, which is appended below.
            result.err = "(killed after the time-out)\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once reaped, the number may be given to another process, so the destructor must not kill it.
    pid_ = -1;
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.coreDumped = WCOREDUMP(status);
    }
    // When the output went to a file of the caller's choosing, the capture file was never created
    // and this stays empty.
    result.out = slurp(outPath_);
    result.err += slurp(errPath_);
    return result;
}

ChildResult runChild(const std::filesystem::path& program, const ChildOptions& options,
                     const std::string& input) {
    ChildProcess child(program, options);
    // All input is written before the first wait, which works for large outputs too because they
    // go to files and not to pipes that could fill up.
    child.feed(input);
    return child.wait();
}

}  // namespace quillmar::test
