// Secrets do not outlive the operation that needed them, in either program: after it, the
// program's memory holds neither the password, nor the key made from it (unless a further job
// needs it), nor the plaintext it last handled. And both programs keep their memory private: no
// core dump, and no reading of it by another process of the same user.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "cipher/key_schedule.h"
#include "tests/e2e/quillmar_session.h"
#include "tests/support/child_process.h"

namespace quillmar::test {
namespace {

using test::Bytes;
using test::ChildOptions;
using test::ChildProcess;
using test::randomBytes;
using test::readFile;
using test::toBytes;
using test::writeFile;

// Which of the needles are in a readable mapping of the process, read through /proc/PID/mem
// in chunks that overlap by a needle's length. Mappings of a gigabyte and more are the address
// sanitizer's shadow, reserved rather than used, and are left out.
std::vector<bool> findInMemory(pid_t pid, const std::vector<Bytes>& needles) {
    constexpr std::uint64_t ChunkBytes = 1 << 20;
    constexpr std::uint64_t LargestMapping = 1ull << 30;
    std::vector<bool> found(needles.size(), false);
    std::size_t overlap = 0;
    for (const Bytes& needle : needles) {
        overlap = std::max(overlap, needle.size());
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    EXPECT_GE(mem, 0) << "reading another process's memory needs ptrace rights";
    std::string line;
    Bytes chunk;
    while (mem >= 0 && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        if (permissions.empty() || permissions[0] != 'r' ||
            line.find("[vvar]") != std::string::npos) {
            continue;
        }
        const auto dash = range.find('-');
        const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end - start >= LargestMapping) {
            continue;
        }
        for (std::uint64_t at = start; at < end; at += ChunkBytes) {
            const std::uint64_t until = std::min(end, at + ChunkBytes + overlap);
            chunk.resize(until - at);
            const ssize_t got = ::pread(mem, chunk.data(), chunk.size(), static_cast<off_t>(at));
            if (got <= 0) {
                break;
            }
            chunk.resize(static_cast<std::size_t>(got));
            for (std::size_t i = 0; i < needles.size(); ++i) {
                found[i] = found[i] || ::memmem(chunk.data(), chunk.size(), needles[i].data(),
                                                needles[i].size()) != nullptr;
            }
        }
    }
    if (mem >= 0) {
        ::close(mem);
    }
    return found;
}

const std::filesystem::path CliProgram = QUILLMAR_CLI;

enum class Program { Menu, Cli };

void PrintTo(Program program, std::ostream* out) {
    *out << (program == Program::Menu ? "Menu" : "Cli");
}

const char* nameOf(Program program) {
    return program == Program::Menu ? "quillmar" : "quillmar-cli";
}

// quillmar-cli decrypting with this password, its input a FIFO: once the FIFO has a reader, the
// program has made its key and waits for the container, and a writer may open the FIFO without
// waiting. Earlier inputs are decrypted first, each to its name without ".qm".
class WaitingCli {
  public:
    WaitingCli(const std::filesystem::path& directory, const std::string& password,
               const std::vector<std::string>& earlierInputs,
               std::optional<std::filesystem::path> standardInput = std::nullopt) {
        const auto fifo = directory / "next.qm";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> arguments = {"decrypt", "--password-fd", "3"};
        arguments.insert(arguments.end(), earlierInputs.begin(), earlierInputs.end());
        arguments.push_back("next.qm");
        child_.emplace(CliProgram, ChildOptions{.arguments = arguments,
                                                .workingDirectory = directory,
                                                .inputFile = std::move(standardInput),
                                                .descriptorTexts = {{3, password + "\n"}}});
        // Polled: a FIFO tells no one that it has been opened.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((writer_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               errno == ENXIO && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(writer_, 0) << "quillmar-cli never opened its input";
    }
    ~WaitingCli() {
        if (writer_ >= 0) {
            ::close(writer_);
        }
    }
    WaitingCli(const WaitingCli&) = delete;
    WaitingCli& operator=(const WaitingCli&) = delete;

    bool waiting() const { return writer_ >= 0; }

    // Until it waits for the container to come (its reading thread in the poll before each
    // read). Seeing another process's system call needs the right to read its memory.
    bool waitUntilReading() const {
        if (test::waitUntilAThreadBlockedIn(child_->pid(), SYS_ppoll, std::chrono::seconds(20))) {
            return true;
        }
        ADD_FAILURE() << "quillmar-cli never waited for its input";
        return false;
    }
    ChildProcess& process() { return *child_; }

  private:
    std::optional<ChildProcess> child_;
    int writer_ = -1;
};

constexpr std::size_t BlockBytes = 64 * 1024;
constexpr std::size_t Window = 32;

struct MemoryCase {
    std::string name;
    Program program;
    std::size_t size;
    bool standardInput = false;  // quillmar-cli's first job reads "-"

    friend void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }
};

class MemoryTest : public QuillmarTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryTest, AfterAnOperationNoSecretOfItIsInMemory) {
    const std::string password = "Kq7#Zr-pass-Wm4!vX";
    const Bytes plaintext = randomBytes(GetParam().size, 77);
    writeFile(file("plain"), plaintext);
    const KeyBlock key = makeKey(toBytes(password));
    const Bytes keyBytes(key.bytes.begin(), key.bytes.end());

    // What is looked for, each with what it is and whether it must be there; the program's own
    // text shows that the search finds what is there.
    struct Needle {
        std::string what;
        Bytes bytes;
        bool there;
    };
    std::vector<Needle> needles;
    std::optional<WaitingCli> cli;
    pid_t pid = -1;
    if (GetParam().program == Program::Menu) {
        startProgram();
        runOperation(MenuItem::Encrypt, "plain", "sealed", password);
        runOperation(MenuItem::Decrypt, "sealed", "back", password);
        ASSERT_EQ(readFile(file("back")), plaintext);
        pid = terminal.pid();
        needles = {{"a text of the program", toBytes("ERROR:PASSWORDS NOT MATCHING!"), true},
                   {"the evolved key", keyBytes, false}};
    } else {
        const auto sealed = test::runChild(
            CliProgram, {.arguments = {"encrypt", "--password-fd", "3", "plain", "-o", "back.qm"},
                         .workingDirectory = scratch.path(),
                         .descriptorTexts = {{3, password + "\n"}}});
        ASSERT_EQ(sealed.exitCode, 0) << sealed.err;
        // Decrypts it, then goes on to a second job: the password and the first job's
        // plaintext have served, the key has not.
        if (GetParam().standardInput) {
            cli.emplace(scratch.path(), password, std::vector<std::string>{"-"}, file("back.qm"));
            ASSERT_TRUE(cli->waiting());
        } else {
            cli.emplace(scratch.path(), password, std::vector<std::string>{"back.qm"});
            ASSERT_TRUE(cli->waiting());
            ASSERT_EQ(readFile(file("back")), plaintext);
        }
        pid = cli->process().pid();
        needles = {{"a text of the program", toBytes("the passwords do not match"), true},
                   {"the key the next job needs", keyBytes, true}};
    }
    needles.push_back({"the password", toBytes(password), false});
    // Any 32 bytes of the last block of plaintext, which the operations handled.
    const std::size_t lastBlock = plaintext.size() - plaintext.size() % BlockBytes;
    for (std::size_t at = lastBlock; at + Window <= plaintext.size(); at += 4096) {
        needles.push_back({"plaintext at " + std::to_string(at),
                           Bytes(plaintext.begin() + static_cast<std::ptrdiff_t>(at),
                                 plaintext.begin() + static_cast<std::ptrdiff_t>(at + Window)),
                           false});
    }
    needles.push_back(
        {"the last plaintext bytes", Bytes(plaintext.end() - Window, plaintext.end()), false});

    std::vector<Bytes> wanted;
    for (const auto& needle : needles) {
        wanted.push_back(needle.bytes);
    }
    // The programs keep other processes of their user out of their memory; only a process with
    // ptrace rights over them (root, as a rule) can look.
    const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
    const int probe = ::open(memory.c_str(), O_RDONLY);
    if (probe < 0 && (errno == EACCES || errno == EPERM)) {
        const int reason = errno;
        if (GetParam().program == Program::Menu) {
            quit();
        }
        GTEST_SKIP() << "reading the program's memory needs ptrace rights over it: " << memory
                     << ": " << std::strerror(reason);
    }
    if (probe >= 0) {
        ::close(probe);
    }
    const std::vector<bool> found = findInMemory(pid, wanted);
    for (std::size_t i = 0; i < needles.size(); ++i) {
        EXPECT_EQ(found[i], needles[i].there)
            << needles[i].what << (needles[i].there ? " is not found" : " is still in memory");
    }
    if (GetParam().program == Program::Menu) {
        quit();
    }
}

// Small buffers come from the heap, where freed memory stays as it was; large ones are given
// back to the system. The last block is a partial one in both.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryTest,
    ::testing::Values(MemoryCase{"MenuSmall", Program::Menu, 5000},
                      MemoryCase{"MenuBlocks", Program::Menu, 3 * BlockBytes + 12345},
                      MemoryCase{"CliSmall", Program::Cli, 5000},
                      MemoryCase{"CliBlocks", Program::Cli, 3 * BlockBytes + 12345},
                      MemoryCase{"CliStandardInput", Program::Cli, 5000, true}),
    CaseName{});

// Core dumps allowed for as long as it lives, as by ulimit -c unlimited.
class CoreDumpsAllowed {
  public:
    CoreDumpsAllowed() {
        ::getrlimit(RLIMIT_CORE, &saved_);
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        allowed_ = ::setrlimit(RLIMIT_CORE, &unlimited) == 0;
    }
    ~CoreDumpsAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
    CoreDumpsAllowed(const CoreDumpsAllowed&) = delete;
    CoreDumpsAllowed& operator=(const CoreDumpsAllowed&) = delete;

    bool allowed() const { return allowed_; }

  private:
    rlimit saved_{};
    bool allowed_ = false;
};

std::string corePattern() {
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string line;
    std::getline(pattern, line);
    return line;
}

// Whether a dumpable process here leaves a core dump when it aborts, in this directory.
bool dumpableProcessesDump(const std::filesystem::path& directory) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(1);
        }
        std::signal(SIGABRT, SIG_DFL);
        ::raise(SIGABRT);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

struct SignalCase {
    std::string name;
    Program program;
    int signalNumber;

    friend void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }
};

class NoCoreTest : public QuillmarTest, public ::testing::WithParamInterface<SignalCase> {};

// SIGQUIT is a termination that the program carries out by the same signal, SIGABRT a crash the
// handler lets take its course: by default both leave a core holding what the process held.
TEST_P(NoCoreTest, ASignalThatDumpsCoreByDefaultLeavesNone) {
    const CoreDumpsAllowed cores;
    if (!cores.allowed() || !dumpableProcessesDump(scratch.path())) {
        GTEST_SKIP() << "not measurable: no core dump here even of a dumpable process (core "
                        "limit, core_pattern \""
                     << corePattern() << "\")";
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        std::filesystem::remove(entry.path());
    }
    const int signalNumber = GetParam().signalNumber;
    if (GetParam().program == Program::Menu) {
        startProgram();
        ::kill(terminal.pid(), signalNumber);
        EXPECT_EQ(terminal.waitForExit(), 128 + signalNumber);
        EXPECT_FALSE(terminal.exitCoreDumped());
    } else {
        WaitingCli cli(scratch.path(), "pw", {});
        ASSERT_TRUE(cli.waiting());
        if (const auto hidden = test::systemCallsHidden(cli.process().pid())) {
            GTEST_SKIP() << *hidden;
        }
        ASSERT_TRUE(cli.waitUntilReading());
        cli.process().signal(signalNumber);
        const auto result = cli.process().wait();
        EXPECT_EQ(result.signal, signalNumber) << result.err;
        EXPECT_FALSE(result.coreDumped);
    }
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u)
            << entry.path() << " is left";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, NoCoreTest,
                         ::testing::Values(SignalCase{"MenuQuit", Program::Menu, SIGQUIT},
                                           SignalCase{"MenuAbort", Program::Menu, SIGABRT},
                                           SignalCase{"CliQuit", Program::Cli, SIGQUIT},
                                           SignalCase{"CliAbort", Program::Cli, SIGABRT}),
                         CaseName{});

// Drops CAP_SYS_PTRACE from this process and from what it starts: the user's other processes
// have no such right. Only root has it to drop.
void dropPtraceRight() {
    (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) == 0) {
        const auto bit = ~(1u << (CAP_SYS_PTRACE % 32));
        caps[CAP_SYS_PTRACE / 32].effective &= bit;
        caps[CAP_SYS_PTRACE / 32].permitted &= bit;
        caps[CAP_SYS_PTRACE / 32].inheritable &= bit;
        (void)::syscall(SYS_capset, &header, caps);
    }
}

bool memoryOpens(pid_t pid) {
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (mem < 0) {
        return false;
    }
    ::close(mem);
    return true;
}

class MemoryReadTest : public QuillmarTest, public ::testing::WithParamInterface<Program> {};

// In a process of its own, which gives up the right to read others' memory first.
TEST_P(MemoryReadTest, AnotherProcessOfTheUserCannotReadTheProgramsMemory) {
    enum Outcome { Refused = 0, Read = 1, NotMeasurable = 2, NotStarted = 3 };
    const pid_t reader = ::fork();
    if (reader == 0) {
        dropPtraceRight();
        // The control: a dumpable process of the same user and rights, which can be read.
        const pid_t control = ::fork();
        if (control == 0) {
            ::pause();
            ::_exit(0);
        }
        const bool measurable = memoryOpens(control);
        ::kill(control, SIGKILL);
        ::waitpid(control, nullptr, 0);
        if (!measurable) {
            ::_exit(NotMeasurable);
        }
        int outcome = NotStarted;
        if (GetParam() == Program::Menu) {
            if (terminal.start(quillmarProgram(), {"t"}, scratch.path()) && waitForMenu()) {
                outcome = memoryOpens(terminal.pid()) ? Read : Refused;
            }
        } else {
            WaitingCli cli(scratch.path(), "pw", {});
            if (cli.waiting()) {
                outcome = memoryOpens(cli.process().pid()) ? Read : Refused;
            }
        }
        ::_exit(outcome);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NotMeasurable) {
        GTEST_SKIP() << "not measurable: a process without CAP_SYS_PTRACE cannot read even a "
                        "dumpable process of the same user here";
    }
    EXPECT_NE(WEXITSTATUS(status), NotStarted) << nameOf(GetParam()) << " did not start";
    EXPECT_EQ(WEXITSTATUS(status), Refused)
        << "another process of the user opens " << nameOf(GetParam()) << "'s /proc/PID/mem";
}

INSTANTIATE_TEST_SUITE_P(Programs, MemoryReadTest, ::testing::Values(Program::Menu, Program::Cli),
                         [](const auto& test) {
                             return std::string(test.param == Program::Menu ? "Menu" : "Cli");
                         });

}  // namespace
}  // namespace quillmar::test
