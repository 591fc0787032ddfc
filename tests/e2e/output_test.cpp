// What the output name holds after every way an operation can end: a complete result replaces
// an existing file (keeping its mode); a failure or an interruption leaves an existing file as
// it was and a new one with what was written, and never a file beside it.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/child_process.h"

namespace quillmar::test {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::randomBytes;
using test::readFile;
using test::toBytes;
using test::writeFile;

const Bytes KeptBytes = toBytes("an existing output, which must survive any failure");
constexpr fs::perms KeptMode = fs::perms(0604);
// Password "key", salt 0x20, plaintext "abc".
const Bytes ReferenceContainer{0x51, 0x4D, 0x31, 0x20, 0xFF, 0xF8, 0x59, 0x00, 0xC5};

// A file as far as a test needs to see it: its permissions and its bytes, or for a large one
// (an input the program only reads) its size and time of last change.
struct FileState {
    fs::perms permissions;
    Bytes bytes;
    std::uintmax_t size;
    fs::file_time_type changed;

    bool operator==(const FileState&) const = default;
};

using FolderState = std::map<std::string, FileState>;

constexpr std::uintmax_t ReadWholeUpTo = 1 << 20;

// Every file in the folder: a file left beside the output shows here too.
FolderState folderState(const fs::path& folder) {
    FolderState state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        FileState file{status.permissions(), {}, 0, {}};
        if (fs::is_regular_file(status)) {
            file.size = entry.file_size();
            file.changed = entry.last_write_time();
            if (file.size <= ReadWholeUpTo) {
                file.bytes = readFile(entry.path());
            }
        }
        state[entry.path().filename().string()] = file;
    }
    return state;
}

bool showsRuntimeError(const std::string& screen, int code) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", code);
    return std::regex_search(screen, std::regex(std::string("Runtime error ") + number +
                                                " at [0-9A-F]{4}:[0-9A-F]{4}\\."));
}

enum class Output { New, Existing };

std::string outputCaseName(Output output) {
    return output == Output::New ? "NewOutput" : "ExistingOutput";
}

class OutputTest : public QuillmarTest {
  protected:
    void SetUp() override { ::umask(022); }

    // The output of the case: a new name, or an existing file with KeptBytes and KeptMode.
    std::string prepareOutput(Output output) {
        if (output == Output::New) {
            return "out";
        }
        writeFile(file("kept"), KeptBytes);
        fs::permissions(file("kept"), KeptMode);
        return "kept";
    }

    // After a failure: an existing output as it was, a new one of the size written so far,
    // nothing else changed or added.
    void expectOutputAfterFailure(const FolderState& before, Output output,
                                  std::function<void(std::uintmax_t)> checkNewSize) {
        FolderState after = folderState(scratch.path());
        if (output == Output::New) {
            ASSERT_TRUE(after.count("out")) << "the partial output is kept under its name";
            checkNewSize(fs::file_size(file("out")));
            after.erase("out");
        }
        EXPECT_EQ(after, before);
    }
};

struct FailureCase {
    const char* name;
    MenuItem item;
    Bytes input;
    const char* password;
    int exitCode;         // 1: the message below; else the run-time failure code
    const char* message;  // at the top of the cleared screen
    std::uintmax_t newOutputSize;

    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class OperationFailureTest : public OutputTest,
                             public ::testing::WithParamInterface<std::tuple<FailureCase, Output>> {
};

TEST_P(OperationFailureTest, LeavesAnExistingOutputAsItWasAndANewOneWithWhatWasWritten) {
    const auto& [param, output] = GetParam();
    writeFile(file("in"), param.input);
    const std::string name = prepareOutput(output);
    const FolderState before = folderState(scratch.path());
    startProgram();
    runDialog(param.item, {"in", name, param.password, param.password});
    if (param.exitCode == 1) {
        ASSERT_TRUE(terminal.waitForText(1, param.message));
    } else {
        ASSERT_TRUE(terminal.waitForScreen(
            [&] { return showsRuntimeError(terminal.screenText(), param.exitCode); },
            "the run-time failure report"));
    }
    expectExit(param.exitCode);
    expectOutputAfterFailure(before, output,
                             [&](std::uintmax_t size) { EXPECT_EQ(size, param.newOutputSize); });
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OperationFailureTest,
    ::testing::Combine(
        ::testing::Values(FailureCase{"NotAContainer", MenuItem::Decrypt, toBytes("QM2 and more"),
                                      "key", 1, "ERROR:NOT A VALID QUILLMAR FILE", 0},
                          FailureCase{"WrongPassword", MenuItem::Decrypt, ReferenceContainer,
                                      "wrong", 1, "ERROR:CHECKSUM NOT MATCHING", 3},
                          FailureCase{"ShortContainer",
                                      MenuItem::Decrypt,
                                      {0x51, 0x4D, 0x31, 0x20, 0xFF},
                                      "key",
                                      100,
                                      "",
                                      1},
                          FailureCase{"EmptyInput", MenuItem::Encrypt, {}, "key", 100, "", 4}),
        ::testing::Values(Output::New, Output::Existing)),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + outputCaseName(std::get<1>(test.param));
    });

// Large enough that the transform is still running well after its first dot.
// Large enough that the transfer, at full speed, is still under way when the test's signal comes
// after the first megabyte, also when the test itself waits for a busy machine.
constexpr std::size_t LargeSize = 1024u * 1024 * 1024;

// One of each class: a break, a termination, a crash sent from outside (its handler removes the
// file beside the name).
enum class Interruption { CtrlC, Sigterm, SegvSent };

std::string interruptionCaseName(
    const ::testing::TestParamInfo<std::tuple<MenuItem, Interruption, Output>>& test) {
    const auto& [item, interruption, output] = test.param;
    return std::string(item == MenuItem::Encrypt ? "Encrypt" : "Decrypt") +
           (interruption == Interruption::CtrlC     ? "CtrlC"
            : interruption == Interruption::Sigterm ? "Sigterm"
                                                    : "SegvSent") +
           outputCaseName(output);
}

class InterruptionTest
    : public OutputTest,
      public ::testing::WithParamInterface<std::tuple<MenuItem, Interruption, Output>> {
  protected:
    // Until the file the result goes to holds at least `bytes`: the output itself when it is
    // new, the new file beside it when it replaces one.
    bool waitForResultBytes(const std::string& output, std::uintmax_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            terminal.pump();
            for (const auto& entry : fs::directory_iterator(scratch.path())) {
                const std::string name = entry.path().filename().string();
                const bool result = name == output || name.rfind("." + output + ".", 0) == 0;
                std::error_code ignored;
                if (result && name != "kept" && entry.file_size(ignored) >= bytes) {
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_P(InterruptionTest, MidFileLeavesAnExistingOutputAsItWasAndANewOnePartial) {
    const auto& [item, interruption, output] = GetParam();
    // What the payload holds does not matter here: a file of zeros with no blocks on disk is
    // made at once.
    writeFile(file("in"), item == MenuItem::Decrypt ? Bytes{0x51, 0x4D, 0x31, 0x20} : Bytes{});
    fs::resize_file(file("in"), LargeSize);
    const std::string name = prepareOutput(output);
    const FolderState before = folderState(scratch.path());
    const test::CrashSignalsToTheProgram crashesAsReleased;
    startProgram();
    runDialog(item, {"in", name, "pw", "pw"});
    const std::string stage = item == MenuItem::Encrypt ? "Encrypting file." : "Decrypting file.";
    ASSERT_TRUE(terminal.waitForText(16, stage, 30s));
    ASSERT_TRUE(waitForResultBytes(name, 1 << 20)) << "a megabyte of the result on disk";
    if (interruption == Interruption::CtrlC) {
        terminal.press(Key::CtrlC);
        expectExit(255);
    } else {
        const int signal = interruption == Interruption::Sigterm ? SIGTERM : SIGSEGV;
        ASSERT_EQ(::kill(terminal.pid(), signal), 0);
        expectExit(128 + signal);
    }
    EXPECT_EQ(terminal.screenText().find("Finished."), std::string::npos) << "too late";
    // Short of the whole result: a container's checksum, or a plain file's last bytes.
    const std::uintmax_t whole = item == MenuItem::Encrypt ? LargeSize + 6 : LargeSize - 6;
    expectOutputAfterFailure(before, output, [whole](std::uintmax_t size) {
        EXPECT_GT(size, 0u);
        EXPECT_LT(size, whole);
    });
}

INSTANTIATE_TEST_SUITE_P(MidFile, InterruptionTest,
                         ::testing::Combine(::testing::Values(MenuItem::Encrypt, MenuItem::Decrypt),
                                            ::testing::Values(Interruption::CtrlC,
                                                              Interruption::Sigterm,
                                                              Interruption::SegvSent),
                                            ::testing::Values(Output::New, Output::Existing)),
                         interruptionCaseName);

TEST_F(OutputTest, AResultReplacesAnExistingFileKeepingItsModeAndANewOneIsNoWiderThanTheInput) {
    const Bytes plaintext = randomBytes(70000, 4);
    writeFile(file("plain"), plaintext);
    fs::permissions(file("plain"), fs::perms(0640));
    writeFile(file("kept"), KeptBytes);
    fs::permissions(file("kept"), KeptMode);
    fs::create_symlink("kept", file("link"));
    startProgram();
    runOperation(MenuItem::Encrypt, "plain", "sealed", "pw");
    EXPECT_EQ(fs::status(file("sealed")).permissions(), fs::perms(0640));
    runOperation(MenuItem::Decrypt, "sealed", "link", "pw");
    quit();
    EXPECT_TRUE(fs::is_symlink(file("link"))) << "the link is followed, not replaced";
    EXPECT_EQ(readFile(file("kept")), plaintext);
    EXPECT_EQ(fs::status(file("kept")).permissions(), KeptMode);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"plain", "sealed", "kept", "link"}));
}

TEST_F(OutputTest, ANewOutputGetsNoPermissionTheInputLacks) {
    writeFile(file("secret"), std::string("for my eyes only"));
    fs::permissions(file("secret"), fs::perms(0600));
    ::umask(0);
    startProgram();
    runOperation(MenuItem::Encrypt, "secret", "secret.qm", "pw");
    runOperation(MenuItem::Decrypt, "secret.qm", "again", "pw");
    quit();
    EXPECT_EQ(fs::status(file("secret.qm")).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(file("again")).permissions(), fs::perms(0600));
    EXPECT_EQ(readFile(file("again")), toBytes("for my eyes only"));
}

// A run killed while it replaced "kept" left its file beside the name; the next run of that name
// removes it and says so on its own row, and the stages follow below it. The user's own files
// beside the name, and another program's temporary file, stay unnamed.
TEST_F(OutputTest, ALeftoverOfAKilledRunIsRemovedAndNamed) {
    writeFile(file("plain"), std::string("contents"));
    writeFile(file("kept"), KeptBytes);
    const std::string leftover = ".kept.quillmar-Ab3xYz";
    writeFile(file(leftover), toBytes("a killed run's partial result"));
    ::chmod(file(leftover).c_str(), 0600);
    const char yes = '1';
    (void)::setxattr(file(leftover).c_str(), "user.quillmar.unfinished", &yes, 1, 0);
    const std::vector<std::string> others = {".kept.not-one", ".kept.backup", ".kept.notes1",
                                             ".kept.Xy12ab"};
    for (const std::string& other : others) {
        writeFile(file(other), toBytes("not a leftover of this program"));
        ::chmod(file(other).c_str(), 0600);
    }
    startProgram();
    runDialog(MenuItem::Encrypt, {"plain", "kept", "pw", "pw"});
    ASSERT_TRUE(terminal.waitForText(18, "Finished."));
    EXPECT_EQ(terminal.rowText(13), "Removed leftover .kept.quillmar-Ab3xYz");
    EXPECT_EQ(terminal.rowText(14), "Initializing key.");
    ASSERT_TRUE(waitForMenu());
    quit();
    EXPECT_FALSE(fs::exists(file(leftover)));
    for (const std::string& other : others) {
        EXPECT_TRUE(fs::exists(file(other))) << other;
    }
    const Bytes result = readFile(file("kept"));
    ASSERT_GE(result.size(), 3u);
    EXPECT_EQ(std::string(result.begin(), result.begin() + 3), "QM1");
}

TEST_F(OutputTest, DevicesAsOutputsAreWrittenDirectly) {
    writeFile(file("plain"), std::string("to nowhere"));
    startProgram();
    runOperation(MenuItem::Encrypt, "plain", "/dev/null", "pw");
    quit();
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A pipe the program opened for itself, named by /proc/self/fd/N: the result would go into the
// program's own pipe and fill it, with nobody to read it but the program that waits.
TEST_F(OutputTest, OneOfTheProgramsOwnPipesIsRefused) {
    writeFile(file("plain"), test::randomBytes(300000, 7));
    startProgram();
    std::string own;
    const fs::path fds = "/proc/" + std::to_string(terminal.pid()) + "/fd";
    std::error_code listed;
    fs::directory_iterator entries(fds, listed);
    if (listed) {
        // The program makes itself undumpable: only root may look at its descriptors.
        GTEST_SKIP() << fds << ": " << listed.message();
    }
    for (const auto& entry : entries) {
        std::error_code error;
        const std::string to = fs::read_symlink(entry.path(), error).string();
        std::ifstream info("/proc/" + std::to_string(terminal.pid()) + "/fdinfo/" +
                           entry.path().filename().string());
        std::string field;
        unsigned long flags = 0;
        while (info >> field && field != "flags:") {
        }
        info >> std::oct >> flags;
        if (to.starts_with("pipe:") && (flags & O_CLOEXEC) != 0) {
            own = entry.path().filename().string();
            break;
        }
    }
    ASSERT_FALSE(own.empty()) << "the program holds no pipe of its own";
    runDialog(MenuItem::Encrypt, {"plain", "/proc/self/fd/" + own, "pw", "pw"});
    EXPECT_TRUE(terminal.waitForText(13, "ERROR:FILE NOT FOUND!"));
    expectExit(1);
}

}  // namespace
}  // namespace quillmar::test
