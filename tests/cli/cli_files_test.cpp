// quillmar-cli on real files and pipes: every byte of every output, what is left in the
// directory after a failure, and the exit codes.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/container_fixture.h"
#include "tests/support/scratch_directory.h"

namespace quillmar::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path Program = QUILLMAR_CLI;
constexpr int BadData = 1, Usage = 2, IoFailure = 3, Refused = 4;

// A descriptor the test holds open, closed when it goes.
struct Descriptor {
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    int fd = -1;
};

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The container must be exactly what the format makes of the plaintext with its own salt.
void expectContainerOf(const Bytes& container, std::string_view password, const Bytes& plain) {
    ASSERT_EQ(container.size(), plain.size() + 6);
    EXPECT_TRUE(container == test::sealContainer(password, container[3], plain))
        << "container bytes differ";
}

class CliTest : public ::testing::Test {
  protected:
    CliTest() { writeFile(dir / "pw", std::string_view("pass word\n")); }

    ChildResult run(std::vector<std::string> arguments, const std::string& input = {}) {
        return runChild(Program, {std::move(arguments), dir.path()}, input);
    }
    ChildResult withPassword(std::vector<std::string> arguments, const std::string& input = {}) {
        arguments.insert(arguments.begin() + 1, {"--password-file", "pw"});
        return run(std::move(arguments), input);
    }
    // Every name in the directory, so that a temporary file left behind shows.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            all.push_back(entry.path().filename().string());
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    ScratchDirectory dir;
};

TEST_F(CliTest, ManyFilesEncryptAndDecryptBackInOneCall) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"one", toBytes("x")},
        {"text.txt", toBytes("The quick brown fox\n")},
        {"big.bin", randomBytes(3 * 256 * 1024 + 7, 1)},  // across block ends
    };
    for (const auto& [name, bytes] : files) {
        writeFile(dir / name, bytes);
    }
    ChildResult r = withPassword({"encrypt", "one", "text.txt", "big.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& [name, bytes] : files) {
        expectContainerOf(readFile(dir / (name + ".qm")), "pass word", bytes);
        fs::remove(dir / name);
    }
    r = withPassword({"decrypt", "one.qm", "missing.qm", "text.txt.qm", "big.bin.qm"});
    EXPECT_EQ(r.exitCode, IoFailure);
    EXPECT_THAT(r.err, HasSubstr("quillmar-cli: missing.qm: cannot open: No such file"));
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(readFile(dir / name) == bytes) << name;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"big.bin", "big.bin.qm", "one", "one.qm", "pw",
                                                 "text.txt", "text.txt.qm"}));
}

TEST_F(CliTest, KnownContainerChecksAndDecrypts) {
    writeFile(dir / "abc.qm", Bytes{0x51, 0x4d, 0x31, 0x20, 0xff, 0xf8, 0x59, 0x00, 0xc5});
    ChildResult r = runChild(
        Program, {{"check", "--password-fd", "3", "abc.qm"}, dir.path(), {}, {{3, "key"}}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "abc.qm: OK\n");
    r = runChild(Program,
                 {{"decrypt", "--password-fd", "3", "abc.qm"}, dir.path(), {}, {{3, "key\n"}}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(text(readFile(dir / "abc")), "abc");
    writeFile(dir / "one.qm", Bytes{0x51, 0x4d, 0x31, 0x20, 0x00, 0x00, 0x00});
    writeFile(dir / "x", std::string_view("x"));
    r = run({"info", "abc.qm", "pw", "one.qm", "x"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_EQ(r.out,
              "abc.qm: QM1 container, 9 bytes, salt 0x20, 3 bytes of content\n"
              "pw: not a QM1 container (10 bytes)\n"
              "one.qm: QM1 container, 7 bytes, salt 0x20, 1 byte of content\n"
              "x: not a QM1 container (1 byte)\n");
}

// What a GNU tool answers: a help that fits 80 columns, the version with its copyright and
// licence, and a usage error that names the program and the way to the help.
TEST_F(CliTest, HelpVersionAndUsageErrorsAnswerAsGnuToolsDo) {
    ChildResult r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_THAT(r.out, HasSubstr("--password-file=PATH"));

    r = run({"--vers"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.out,
                ::testing::MatchesRegex("quillmar-cli \\(Quillmar\\) [0-9]+\\.[0-9.]+\n"
                                        "Copyright \\(C\\) [0-9]{4} The Quillmar developers\\.\n"
                                        "License MIT: <https://opensource.org/license/mit>\\.\n"
                                        ".*"));
    EXPECT_EQ(r.err, "");

    r = run({"encrypt", "--pass", "pw", "notes"});
    EXPECT_EQ(r.exitCode, Usage);
    EXPECT_EQ(r.err,
              "quillmar-cli: option --pass is ambiguous: --password-fd or --password-file\n"
              "Try 'quillmar-cli --help' for more information.\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, StandardInputToStandardOutputBothWays) {
    const Bytes plain = randomBytes(600 * 1024 + 3, 2);
    writeFile(dir / "plain", plain);
    ChildResult r = runChild(Program,
                             {{"encrypt", "--password-fd", "3", "-"},
                              dir.path(),
                              {},
                              {{3, "pass word\nmore lines are not read\n"}}},
                             text(plain));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes container(r.out.begin(), r.out.end());
    expectContainerOf(container, "pass word", plain);

    // Decrypting from a pipe holds the last two bytes back as the checksum.
    r = runChild(Program, {{"decrypt", "--password-fd=3", "-"}, dir.path(), {}, {{3, "pass word"}}},
                 r.out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(toBytes(r.out) == plain);
    EXPECT_EQ(names(), (std::vector<std::string>{"plain", "pw"}));
}

TEST_F(CliTest, PasswordFileLineEnds) {
    writeFile(dir / "plain", std::string_view("data"));
    // The first line without "\n" or "\r\n" is the password, whichever way it is given.
    for (const char* file : {"key\r\n", "key\nsecond line\n", "key"}) {
        writeFile(dir / "pw", std::string_view(file));
        ChildResult r = run({"encrypt", "-f", "--password-file", "pw", "plain"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expectContainerOf(readFile(dir / "plain.qm"), "key", toBytes("data"));
    }
    for (const char* bad : {"", "\n", "\r\n"}) {
        writeFile(dir / "pw", std::string_view(bad));
        ChildResult r = run({"encrypt", "-f", "--password-file", "pw", "plain"});
        EXPECT_EQ(r.exitCode, Usage);
        EXPECT_THAT(r.err, HasSubstr("the password is empty"));
    }
    for (const std::size_t length : {256, 4097, 10000}) {
        writeFile(dir / "pw", std::string(length, 'k') + "\n");
        ChildResult r = run({"encrypt", "-f", "--password-file", "pw", "plain"});
        EXPECT_EQ(r.exitCode, Usage) << length;
        EXPECT_THAT(r.err, HasSubstr("the password is longer than 255 bytes")) << length;
    }
    EXPECT_EQ(run({"encrypt", "-f", "--password-file", "nowhere", "plain"}).exitCode, IoFailure);
}

TEST_F(CliTest, WrongPasswordLeavesNothingAndTouchesNoExistingFile) {
    writeFile(dir / "plain", randomBytes(100000, 3));
    ASSERT_EQ(withPassword({"encrypt", "plain"}).exitCode, 0);
    writeFile(dir / "pw", std::string_view("pass wore\n"));
    fs::rename(dir / "plain", dir / "kept");

    ChildResult r = withPassword({"decrypt", "plain.qm"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_EQ(r.err,
              "quillmar-cli: plain.qm: checksum does not match: wrong password or damaged file; "
              "nothing written\n");
    EXPECT_FALSE(fs::exists(dir / "plain"));

    writeFile(dir / "plain", std::string_view("precious"));
    r = withPassword({"decrypt", "--force", "plain.qm"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_EQ(text(readFile(dir / "plain")), "precious");
    EXPECT_EQ(names(), (std::vector<std::string>{"kept", "plain", "plain.qm", "pw"}));

    r = withPassword({"check", "plain.qm"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, KeepBadKeepsTheWholeMismatchingResult) {
    writeFile(dir / "plain", randomBytes(5000, 4));
    ASSERT_EQ(withPassword({"encrypt", "plain"}).exitCode, 0);
    Bytes container = readFile(dir / "plain.qm");
    container[container.size() / 2] ^= 0x01;  // damage one payload byte
    writeFile(dir / "plain.qm", container);
    fs::remove(dir / "plain");

    ChildResult r = withPassword({"decrypt", "--keep-bad", "plain.qm"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_THAT(r.err, HasSubstr("the result is kept as plain"));
    const Bytes kept = readFile(dir / "plain");
    EXPECT_EQ(kept.size(), 5000u);
    EXPECT_TRUE(kept != randomBytes(5000, 4));
}

TEST_F(CliTest, ExistingOutputNeedsForceAndKeepsItsMode) {
    writeFile(dir / "plain", std::string_view("new contents"));
    writeFile(dir / "plain.qm", std::string_view("old"));
    ::chmod((dir / "plain.qm").c_str(), 0640);

    ChildResult r = withPassword({"encrypt", "plain"});
    EXPECT_EQ(r.exitCode, Refused);
    EXPECT_EQ(r.err, "quillmar-cli: plain.qm: exists; --force replaces it\n");
    EXPECT_EQ(text(readFile(dir / "plain.qm")), "old");

    r = withPassword({"encrypt", "--force", "plain"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectContainerOf(readFile(dir / "plain.qm"), "pass word", toBytes("new contents"));
    struct stat status {};
    ::stat((dir / "plain.qm").c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // A new file's mode follows the umask.
    fs::remove(dir / "plain");
    const mode_t before = ::umask(027);
    r = withPassword({"decrypt", "plain.qm"});
    ::umask(before);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ::stat((dir / "plain").c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(CliTest, OutputThatIsTheInputIsRefusedByAnyName) {
    writeFile(dir / "data.qm", std::string_view("QM1 not really"));
    fs::create_hard_link(dir / "data.qm", dir / "hard");
    fs::create_symlink("data.qm", dir / "soft");
    const std::vector<std::string> otherNames = {
        "./data.qm", "hard", "soft", "../" + dir.path().filename().string() + "/data.qm"};
    for (const auto& output : otherNames) {
        ChildResult r = withPassword({"encrypt", "--force", "data.qm", "-o", output});
        EXPECT_EQ(r.exitCode, Refused) << output;
        EXPECT_THAT(r.err, HasSubstr(output + ": is the input file"));
    }
    // Standard input is known by what it is, not by a name.
    ChildOptions options{{"encrypt", "--force", "--password-file", "pw", "-", "-o", "hard"},
                         dir.path()};
    options.inputFile = dir / "data.qm";
    EXPECT_EQ(runChild(Program, options).exitCode, Refused);
    EXPECT_EQ(text(readFile(dir / "data.qm")), "QM1 not really");
}

TEST_F(CliTest, ShortOrForeignInputsWriteNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"empty.qm", {}, "not a QM1 container"},
        {"qm.qm", toBytes("QM"), "not a QM1 container"},
        {"lower.qm", toBytes("qm1 and more"), "not a QM1 container"},
        {"magic.qm", toBytes("QM1"), "truncated QM1 container"},
        {"salt.qm", toBytes("QM1s"), "truncated QM1 container"},
        {"five.qm", toBytes("QM1s."), "truncated QM1 container"},
        {"six.qm", toBytes("QM1s\0\0"), "truncated QM1 container"},
    };
    for (const auto& c : cases) {
        writeFile(dir / c.name, c.bytes);
        ChildResult r = withPassword({"decrypt", c.name});
        EXPECT_EQ(r.exitCode, BadData) << c.name;
        EXPECT_THAT(r.err, HasSubstr(std::string(c.name) + ": " + c.reason));
        fs::remove(dir / c.name);
    }
    writeFile(dir / "empty", Bytes{});
    ChildResult r = withPassword({"encrypt", "empty"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_THAT(r.err, HasSubstr("empty: empty: a container holds at least one byte"));
    EXPECT_EQ(names(), (std::vector<std::string>{"empty", "pw"}));
}

// A signal in the middle of a file: the run ends by that signal and leaves no output, whole or
// partial, and no temporary file. From a pipe the signal stops a waiting read; from a plain file
// it stops the overlapped blocks; into an output that takes nothing more (a FIFO whose reader
// stopped reading, a stalled standard output) it stops the waiting write. One signal of each
// class: a break, a termination, a crash sent from outside. From a FIFO that another process
// reads too, the reading thread can be left blocked in a read whose bytes the other reader took:
// the signal still ends the run.
enum class Source { Pipe, PlainFile, SharedFifo };
enum class Sink { NewFile, StoppedFifo, StalledStandardOutput };

struct InterruptCase {
    const char* name;
    int signal;
    Source source;
    Sink sink = Sink::NewFile;

    friend void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }
};

// Whether a thread of the process is in the system call at this moment.
bool aThreadIn(pid_t pid, long systemCall) {
    const std::string wanted = std::to_string(systemCall) + " ";
    std::error_code failed;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        std::ifstream file(task.path() / "syscall");
        std::string line;
        if (std::getline(file, line) && line.starts_with(wanted)) {
            return true;
        }
    }
    return false;
}

class InterruptedRunTest : public CliTest, public ::testing::WithParamInterface<InterruptCase> {
  protected:
    // Whether the result grows beside its name, as it does until it is complete.
    bool resultStarted() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir.path(), error)) {
            if (entry.path().filename().string().starts_with(".out.qm.") &&
                entry.file_size(error) > 0) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(InterruptedRunTest, EndsByTheSignalAndLeavesNoOutput) {
    const InterruptCase& c = GetParam();
    // A crash sent from outside leaves no core in the folder.
    const rlimit noCore{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    std::vector<std::string> arguments{"encrypt", "--password-file", "pw", "-", "-o", "out.qm"};
    std::vector<std::string> expectedNames{"pw"};
    ChildOptions options{{}, dir.path()};
    if (c.source == Source::PlainFile) {
        // Large enough to take a good while, sparse so that it costs no disk; a run of zeros
        // after the header is a container to decrypt as well.
        writeFile(dir / "big", c.sink == Sink::StalledStandardOutput ? toBytes("QM1 ") : Bytes{1});
        fs::resize_file(dir / "big", 4ull << 30);
        arguments[3] = "big";
    }
    Descriptor shared;
    if (c.source == Source::SharedFifo) {
        ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
        // The test's end writes and reads: the other reader, and a writer that never closes.
        shared = Descriptor(::open((dir / "in.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(shared.fd, 0);
        options.inputFile = dir / "in.fifo";
        expectedNames.push_back("in.fifo");
    }
    Descriptor reader;
    if (c.sink == Sink::StoppedFifo || c.sink == Sink::StalledStandardOutput) {
        const std::string fifo = c.sink == Sink::StoppedFifo ? "out.qm" : "stalled";
        ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
        // A reader that never reads: the output fills the pipe and waits.
        reader = Descriptor(::open((dir / fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(reader.fd, 0);
        expectedNames.push_back(fifo);
        if (c.sink == Sink::StalledStandardOutput) {
            arguments = {"decrypt", "--password-file", "pw", "big", "-o", "-"};
            options.outputFile = dir / fifo;
        }
    }
    options.arguments = arguments;
    const CrashSignalsToTheProgram crashesAsReleased;
    ChildProcess child(Program, options);
    if (c.source == Source::Pipe) {
        child.feed(std::string(1 << 20, 'a'));  // it waits for more with its output open
    }
    if (c.source == Source::SharedFifo) {
        if (const auto hidden = systemCallsHidden(child.pid())) {
            GTEST_SKIP() << *hidden;
        }
        // One byte at a time, taken back after a moment of varying length: now and then the
        // program's poll has seen it and the test's read takes it before the program's. Each
        // round is a try at a race, and a machine busy with other suites (a sanitizer build
        // beside this one) lowers every try's chance: the tries go on for a minute.
        bool blocked = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (unsigned round = 0; !blocked && std::chrono::steady_clock::now() < deadline; ++round) {
            std::uint8_t byte = 'a';
            ASSERT_EQ(::write(shared.fd, &byte, 1), 1);
            const auto taken =
                std::chrono::steady_clock::now() + std::chrono::microseconds(round % 200);
            while (std::chrono::steady_clock::now() < taken) {
            }
            (void)!::read(shared.fd, &byte, 1);
            blocked =
                aThreadIn(child.pid(), SYS_read) &&
                waitUntilAThreadBlockedIn(child.pid(), SYS_read, std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(blocked) << "the reading thread never lost a byte to the other reader";
    } else if (c.sink == Sink::NewFile) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!resultStarted() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!resultStarted()) {
            // Say why: a run that ended early (a full disk, say) is not a slow machine.
            const ChildResult early = child.wait(std::chrono::seconds(1));
            FAIL() << "no output appeared; exit " << early.exitCode << ", signal " << early.signal
                   << ": " << early.err;
        }
    } else {
        if (const auto hidden = systemCallsHidden(child.pid())) {
            GTEST_SKIP() << *hidden;
        }
        ASSERT_TRUE(waitUntilBlockedIn(child.pid(), SYS_write, std::chrono::seconds(10)))
            << "the output never filled";
    }
    child.signal(c.signal);
    // A hang shows as the time-out's SIGKILL. The wait is long: under a busy disk (the large
    // tests beside this one) the workers' writes under way are held back by the kernel's
    // writeback for seconds before the run can end.
    ChildResult r = child.wait(std::chrono::seconds(30));
    EXPECT_EQ(r.signal, c.signal) << r.exitCode << r.err;
    fs::remove(dir / "big");
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names(), expectedNames);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRunTest,
    ::testing::Values(
        InterruptCase{"SigintOnPipe", SIGINT, Source::Pipe},
        InterruptCase{"SigtermOnPipe", SIGTERM, Source::Pipe},
        InterruptCase{"Sigusr1OnPipe", SIGUSR1, Source::Pipe},
        InterruptCase{"SigtermOnSharedFifo", SIGTERM, Source::SharedFifo},
        InterruptCase{"SigintOnPlainFile", SIGINT, Source::PlainFile},
        InterruptCase{"SigtermOnPlainFile", SIGTERM, Source::PlainFile},
        InterruptCase{"SigquitOnPlainFile", SIGQUIT, Source::PlainFile},
        InterruptCase{"SigsegvSentOnPlainFile", SIGSEGV, Source::PlainFile},
        InterruptCase{"SigintIntoStoppedFifo", SIGINT, Source::PlainFile, Sink::StoppedFifo},
        InterruptCase{"SigtermIntoStoppedFifo", SIGTERM, Source::PlainFile, Sink::StoppedFifo},
        InterruptCase{"SigintIntoStalledStandardOutput", SIGINT, Source::PlainFile,
                      Sink::StalledStandardOutput},
        InterruptCase{"SigtermIntoStalledStandardOutput", SIGTERM, Source::PlainFile,
                      Sink::StalledStandardOutput}),
    [](const ::testing::TestParamInfo<InterruptCase>& param) { return param.param.name; });

// A name is shown as the shell would quote it whenever a terminal would act on one of its bytes,
// in every message that names a file, on standard output and standard error alike.
TEST_F(CliTest, NamesCannotReachTheTerminalRawOrForgeALine) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"x\x1b]0;PWNED\a", "$'x\\033]0;PWNED\\a'"},
        {"clear\x1b[2J", "$'clear\\033[2J'"},
        {"c1\xc2\x9b"
         "31m",
         "$'c1\\302\\23331m'"},
        {"raw\x9b", "$'raw\\233'"},
        {"x\nquillmar-cli: fake: OK", "$'x\\nquillmar-cli: fake: OK'"},
        {"bad\xff utf-8", "$'bad\\377 utf-8'"},
        {"it's", "it's"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        writeFile(dir / c.name, std::string_view("data"));
        // The name with a suffix, as shown: inside the quotes when it is quoted.
        const auto shownWith = [&c](const std::string& suffix) {
            return c.shown.back() == '\'' && c.shown.starts_with("$'")
                       ? c.shown.substr(0, c.shown.size() - 1) + suffix + "'"
                       : c.shown + suffix;
        };
        const std::string qm = c.name + ".qm";
        std::vector<std::pair<ChildResult, std::string>> messages;
        messages.emplace_back(run({"info", c.name}), c.shown + ": not a QM1 container (4 bytes)\n");
        messages.emplace_back(withPassword({"encrypt", c.name}), "");
        messages.emplace_back(withPassword({"check", qm}), shownWith(".qm") + ": OK\n");
        messages.emplace_back(
            withPassword({"encrypt", c.name}),
            "quillmar-cli: " + shownWith(".qm") + ": exists; --force replaces it\n");
        messages.emplace_back(withPassword({"decrypt", c.name, "-o", "out"}),
                              "quillmar-cli: " + c.shown + ": not a QM1 container\n");
        messages.emplace_back(withPassword({"decrypt", c.name}),
                              "quillmar-cli: " + c.shown +
                                  ": name does not end in .qm; name the output with -o\n"
                                  "Try 'quillmar-cli --help' for more information.\n");
        messages.emplace_back(
            run({"info", c.name + "-gone"}),
            "quillmar-cli: " + shownWith("-gone") + ": cannot open: No such file or directory\n");
        for (const auto& [r, expected] : messages) {
            EXPECT_EQ(r.out + r.err, expected) << c.shown;
        }
        fs::remove(dir / c.name);
        fs::remove(dir / qm);
    }
}

// Runs that start together for one new name: one result takes it, the others are refused as
// though it had been there, and nothing is left beside it.
TEST_F(CliTest, ParallelRunsToOneNewNameGiveOneResult) {
    writeFile(dir / "plain", randomBytes(2 << 20, 7));
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(std::make_unique<ChildProcess>(
            Program, ChildOptions{{"encrypt", "--password-file", "pw", "plain", "-o", "one.qm"},
                                  dir.path()}));
    }
    int done = 0;
    for (auto& child : runs) {
        const ChildResult r = child->wait();
        if (r.exitCode == 0) {
            ++done;
        } else {
            EXPECT_EQ(r.exitCode, Refused) << r.err;
            EXPECT_EQ(r.err, "quillmar-cli: one.qm: exists; --force replaces it\n");
        }
    }
    EXPECT_EQ(done, 1);
    expectContainerOf(readFile(dir / "one.qm"), "pass word", randomBytes(2 << 20, 7));
    EXPECT_EQ(names(), (std::vector<std::string>{"one.qm", "plain", "pw"}));
}

// Many files in one call: each folder that took a name is synced once, after every result of the
// call is under its name, even when a later file fails; a replaced file is still synced itself
// before its rename.
TEST_F(CliTest, EachFolderIsSyncedOnceAfterTheLastFileOfTheCall) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) {
        GTEST_SKIP() << "needs strace";
    }
    for (const char* name : {"a/1", "a/2", "a/3", "b/1", "b/2"}) {
        fs::create_directories((dir / name).parent_path());
        writeFile(dir / name, toBytes(name));
    }
    writeFile(dir / "a/3.qm", std::string_view("old"));
    // A sanitizer build's leak check cannot run under a tracer.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + (sanitizer ? std::string(sanitizer) + ":" : "") + "detect_leaks=0";
    const ChildResult r = runChild(strace, {{"-f",
                                             "-qq",
                                             "-y",
                                             "-E",
                                             noLeakCheck,
                                             "-e",
                                             "trace=fsync,rename,renameat2",
                                             "-o",
                                             "trace",
                                             Program.string(),
                                             "encrypt",
                                             "-f",
                                             "--password-file",
                                             "pw",
                                             "a/1",
                                             "b/1",
                                             "a/2",
                                             "./b/2",
                                             "a/3",
                                             "missing"},
                                            dir.path()});
    std::ifstream trace(dir / "trace");
    std::vector<std::string> lines;
    for (std::string line; std::getline(trace, line);) {
        lines.push_back(line);
    }
    if (r.exitCode != IoFailure && lines.empty()) {
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    }
    EXPECT_EQ(r.exitCode, IoFailure) << r.err;
    EXPECT_THAT(r.err, HasSubstr("missing: cannot open"));
    // Line numbers in the trace.
    std::map<std::string, std::vector<std::size_t>> folderSyncs;
    std::vector<std::size_t> fileSyncs;
    std::size_t lastRename = 0, replacement = 0;
    const std::string a = fs::canonical(dir / "a").string(), b = fs::canonical(dir / "b").string();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(" rename") != std::string::npos) {
            lastRename = i;
            if (lines[i].find("\"a/3.qm\"") != std::string::npos) {
                replacement = i;
            }
        } else if (const auto at = lines[i].find(" fsync("); at != std::string::npos) {
            const auto open = lines[i].find('<', at), close = lines[i].find('>', open);
            const std::string path = lines[i].substr(open + 1, close - open - 1);
            (path == a || path == b ? folderSyncs[path] : fileSyncs).push_back(i);
        }
    }
    const std::string shown = ::testing::PrintToString(lines);
    ASSERT_EQ(folderSyncs[a].size(), 1u) << shown;
    ASSERT_EQ(folderSyncs[b].size(), 1u) << shown;
    EXPECT_GT(std::min(folderSyncs[a][0], folderSyncs[b][0]), lastRename) << shown;
    ASSERT_EQ(fileSyncs.size(), 1u) << "the replaced file only: " << shown;
    EXPECT_LT(fileSyncs[0], replacement) << shown;
    for (const char* name : {"a/1", "a/2", "a/3", "b/1", "b/2"}) {
        expectContainerOf(readFile(dir / (std::string(name) + ".qm")), "pass word", toBytes(name));
    }
}

TEST_F(CliTest, KeepBadNeverTakesAnExistingFilesPlace) {
    writeFile(dir / "plain", randomBytes(5000, 4));
    ASSERT_EQ(withPassword({"encrypt", "plain"}).exitCode, 0);
    Bytes container = readFile(dir / "plain.qm");
    container[container.size() / 2] ^= 0x01;
    writeFile(dir / "plain.qm", container);

    ChildResult r = withPassword({"decrypt", "--keep-bad", "-f", "plain.qm"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_THAT(r.err, HasSubstr("the result is kept as plain.bad\n"));
    EXPECT_TRUE(readFile(dir / "plain") == randomBytes(5000, 4)) << "the good file stays";
    EXPECT_EQ(readFile(dir / "plain.bad").size(), 5000u);
    EXPECT_EQ(names(), (std::vector<std::string>{"plain", "plain.bad", "plain.qm", "pw"}));
}

TEST_F(CliTest, WhatIsReadAsAStreamOrFromStandardInputIsSaidSo) {
    // A file whose size says nothing of its contents.
    ChildResult r = withPassword({"encrypt", "/proc/self/status", "-o", "status.qm"});
    EXPECT_EQ(r.exitCode, IoFailure);
    EXPECT_EQ(r.err, "quillmar-cli: /proc/self/status: not a plain file; use standard input (-)\n");

    // The password from standard input, unless that is the data too.
    writeFile(dir / "plain", std::string_view("data"));
    r = run({"encrypt", "--password-file", "-", "plain"}, "pass word\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectContainerOf(readFile(dir / "plain.qm"), "pass word", toBytes("data"));
    r = run({"encrypt", "--password-file", "-", "-", "-o", "x.qm"}, "pass word\n");
    EXPECT_EQ(r.exitCode, Usage);
    EXPECT_THAT(r.err, HasSubstr("standard input cannot hold both the password and the input"));
    EXPECT_EQ(names(), (std::vector<std::string>{"plain", "plain.qm", "pw"}));
}

// The rename is the moment the run is done: a signal that comes while the replacement is put on
// disk is not an interruption once the result is in place.
TEST_F(CliTest, ASignalWhileTheResultIsSyncedEndsInSuccessWithTheNewFile) {
    fs::resize_file((writeFile(dir / "big", Bytes{1}), dir / "big"), 256u << 20);
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        writeFile(dir / "old", std::string_view("old"));
        ChildProcess child(
            Program, {{"encrypt", "-f", "--password-file", "pw", "big", "-o", "old"}, dir.path()});
        if (const auto hidden = systemCallsHidden(child.pid())) {
            GTEST_SKIP() << *hidden;
        }
        caught = waitUntilBlockedIn(child.pid(), SYS_fsync, std::chrono::seconds(20));
        if (caught) {
            child.signal(SIGTERM);
        }
        const ChildResult r = child.wait();
        EXPECT_EQ(r.exitCode, 0) << r.signal << r.err;
        EXPECT_EQ(fs::file_size(dir / "old"), (256u << 20) + 6);
    }
    if (!caught) {
        GTEST_SKIP() << "the replacement never stayed in fsync long enough to be seen";
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"big", "old", "pw"}));
}

// A run killed outright leaves its file beside the name; the next run of that name removes it
// and says so, while the file of a run still writing is left alone.
TEST_F(CliTest, AKilledRunsLeftoverIsRemovedByTheNextRunOfItsName) {
    writeFile(dir / "small", std::string_view("small"));
    const auto beside = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with(".out.qm.")) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    };
    // Until the run's own file is there and what was beside the name before is gone. It reads a
    // pipe that is fed a block and then kept open, so it writes until it is killed, however fast
    // the machine.
    const auto startWriting = [&](const std::vector<std::string>& before) {
        auto child = std::make_unique<ChildProcess>(
            Program,
            ChildOptions{{"encrypt", "--password-file", "pw", "-", "-o", "out.qm"}, dir.path()});
        child->feed(std::string(1 << 20, 'a'));
        // Long, for a disk kept busy by the large tests.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const auto started = [&] {
            const std::vector<std::string> now = beside();
            return now.size() == 1 && (before.empty() || now != before);
        };
        while (!started() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return child;
    };
    {
        const auto killed = startWriting({});
        killed->signal(SIGKILL);
        EXPECT_EQ(killed->wait().signal, SIGKILL);
    }
    const std::vector<std::string> left = beside();
    ASSERT_EQ(left.size(), 1u);
    const auto live = startWriting(left);
    ASSERT_EQ(beside().size(), 1u) << "the live run removed the leftover, and has its own";
    ChildResult r = withPassword({"encrypt", "-f", "small", "-o", "out.qm"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the live run's file is no leftover";
    live->signal(SIGKILL);
    (void)live->wait();
    r = withPassword({"encrypt", "-f", "small", "-o", "out.qm"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::MatchesRegex(
                           "quillmar-cli: removed \\.out\\.qm\\.quillmar-[A-Za-z0-9]{6}, "
                           "left unfinished by an earlier run that was "
                           "stopped\n"));
    EXPECT_TRUE(beside().empty());
}

TEST_F(CliTest, AFullDeviceIsAnIoFailure) {
    writeFile(dir / "plain", randomBytes(100000, 5));
    ChildResult r = withPassword({"encrypt", "plain", "-o", "/dev/full"});
    EXPECT_EQ(r.exitCode, IoFailure);
    EXPECT_EQ(
        r.err,
        "quillmar-cli: /dev/full: cannot write: no space left (disk full, quota or size limit)\n");
}

// A file-size limit (ulimit -f) is no signal that kills the program: the write fails with the
// full disk's message, and nothing is left.
TEST_F(CliTest, AFileSizeLimitIsAFailedWriteWithItsMessage) {
    writeFile(dir / "plain", randomBytes(300000, 6));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limited{100000, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The child takes the limit with it; the test writes nothing large meanwhile.
    ChildProcess child(Program,
                       {{"encrypt", "--password-file", "pw", "plain", "-o", "u.qm"}, dir.path()});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    const ChildResult r = child.wait();
    EXPECT_EQ(r.exitCode, IoFailure) << r.signal;
    EXPECT_EQ(r.err,
              "quillmar-cli: u.qm: cannot write: no space left (disk full, quota or size limit)\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"plain", "pw"}));
}

// A file system that fills up: the old file stays as it was and nothing else is left.
TEST_F(CliTest, AFullDiskLeavesTheOldFileAndNoTemporary) {
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    writeFile(dir / "plain", randomBytes(200000, 6));
    writeFile(small / "plain.qm", std::string_view("old"));
    ChildResult r = withPassword({"encrypt", "--force", "plain", "-o", "small/plain.qm"});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) {
        left.push_back(entry.path().filename().string());
    }
    const std::string old = text(readFile(small / "plain.qm"));
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(r.exitCode, IoFailure);
    EXPECT_EQ(r.err,
              "quillmar-cli: small/plain.qm: cannot write: no space left (disk full, quota or size "
              "limit)\n");
    EXPECT_EQ(old, "old");
    EXPECT_EQ(left, std::vector<std::string>{"plain.qm"});
}

}  // namespace
}  // namespace quillmar::test
