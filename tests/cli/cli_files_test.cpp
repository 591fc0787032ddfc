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
    EXPECT_TRUE(container == testing::sealContainer(password, container[3], plain))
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
    r = run({"info", "abc.qm", "pw"});
    EXPECT_EQ(r.exitCode, BadData);
    EXPECT_EQ(r.out,
              "abc.qm: QM1 container, 9 bytes, salt 0x20, 3 bytes of content\n"
              "pw: not a QM1 container (10 bytes)\n");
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
    writeFile(dir / "pw", std::string(256, 'k'));
    EXPECT_EQ(run({"encrypt", "-f", "--password-file", "pw", "plain"}).exitCode, Usage);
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
        {"empty.qm", {}, "not a Quillmar container"},
        {"qm.qm", toBytes("QM"), "not a Quillmar container"},
        {"lower.qm", toBytes("qm1 and more"), "not a Quillmar container"},
        {"magic.qm", toBytes("QM1"), "truncated container"},
        {"salt.qm", toBytes("QM1s"), "truncated container"},
        {"five.qm", toBytes("QM1s."), "truncated container"},
        {"six.qm", toBytes("QM1s\0\0"), "truncated container"},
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
// class: a break, a termination, a crash sent from outside.
enum class Source { Pipe, PlainFile };
enum class Sink { NewFile, StoppedFifo, StalledStandardOutput };

struct InterruptCase {
    const char* name;
    int signal;
    Source source;
    Sink sink = Sink::NewFile;

    friend void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }
};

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
    ChildProcess child(Program, options);
    if (c.source == Source::Pipe) {
        child.feed(std::string(1 << 20, 'a'));  // it waits for more with its output open
    }
    if (c.sink == Sink::NewFile) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!resultStarted() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(resultStarted()) << "no output appeared";
    } else {
        ASSERT_TRUE(waitUntilBlockedIn(child.pid(), SYS_write, std::chrono::seconds(10)))
            << "the output never filled";
    }
    child.signal(c.signal);
    // A hang shows as the time-out's SIGKILL.
    ChildResult r = child.wait(std::chrono::seconds(5));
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

TEST_F(CliTest, AFullDeviceIsAnIoFailure) {
    writeFile(dir / "plain", randomBytes(100000, 5));
    ChildResult r = withPassword({"encrypt", "plain", "-o", "/dev/full"});
    EXPECT_EQ(r.exitCode, IoFailure);
    EXPECT_EQ(
        r.err,
        "quillmar-cli: /dev/full: cannot write: no space left (disk full, quota or size limit)\n");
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
