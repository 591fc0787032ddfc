// A new output is no more readable than its input: both programs give it the input's permission
// bits within the umask.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/child_process.h"

namespace quillmar::test {
namespace {

namespace fs = std::filesystem;

// Encrypts a file of known permission bits under a known umask, once through the menu and once
// through the command line, and compares the new file's mode with the expected one.
const fs::path Cli = QUILLMAR_CLI;

// Expected is the input's read and write bits less those in the umask: 0664 under 022 gives 0644,
// and 0755 gives 0644 as well.
struct ModeCase {
    const char* name;
    mode_t input;
    mode_t umask;
    mode_t expected;

    friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }
};

const ModeCase ModeCases[] = {
    {"PrivateInputUnderNoMask", 0600, 0, 0600},
    {"GroupReadableUnderTheUsualMask", 0640, 022, 0640},
    {"WritableByTheGroupUnderTheUsualMask", 0664, 022, 0644},
    {"OpenInputUnderAStrictMask", 0666, 077, 0600},
    {"ExecutableBitsAreNotCarried", 0755, 022, 0644},
};

class NewFileModeTest : public QuillmarTest,
                        public ::testing::WithParamInterface<std::tuple<ModeCase, bool>> {
  protected:
    // The umask belongs to the whole test process and would otherwise carry over into later tests.
    void TearDown() override { ::umask(022); }
};

// The umask is set before either program starts, because a child process inherits it.
TEST_P(NewFileModeTest, IsTheInputsWithinTheUmask) {
    const auto& [c, menu] = GetParam();
    test::writeFile(file("in"), std::string("contents"));
    ::chmod(file("in").c_str(), c.input);
    test::writeFile(file("pw"), std::string("pw\n"));
    ::umask(c.umask);
    if (menu) {
        startProgram();
        runOperation(MenuItem::Encrypt, "in", "in.qm", "pw");
        quit();
    } else {
        const auto r =
            test::runChild(Cli, {{"encrypt", "--password-file", "pw", "in"}, scratch.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    struct stat status {};
    ASSERT_EQ(::stat(file("in.qm").c_str(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one fails the
    // test too.
    EXPECT_EQ(status.st_mode & 07777, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, NewFileModeTest,
                         ::testing::Combine(::testing::ValuesIn(ModeCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ModeCase, bool>>& test) {
                             return std::string(std::get<0>(test.param).name) +
                                    (std::get<1>(test.param) ? "Menu" : "Cli");
                         });

}  // namespace
}  // namespace quillmar::test
