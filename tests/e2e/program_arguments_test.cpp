// The menu program before its console starts: --help and --version answer and exit 0, anything
// but a terminal on standard input or output gets one line and exit 1 and nothing drawn.

#include <gmock/gmock.h>

#include <filesystem>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/child_process.h"

namespace quillmar::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

test::ChildResult runMenu(std::vector<std::string> arguments) {
    return test::runChild(quillmarProgram(), {std::move(arguments)});
}

TEST(ProgramArguments, HelpAndVersionByTheFirstWordWithoutATerminal) {
    for (const char* help : {"--help", "-h", " --help x"}) {
        const auto r = runMenu({help});
        EXPECT_EQ(r.exitCode, 0) << help;
        EXPECT_THAT(r.out, StartsWith("Usage: quillmar [t]\n"));
        const auto named = r.out.find("Help file: ");
        ASSERT_NE(named, std::string::npos) << r.out;
        const auto end = r.out.find('\n', named);
        const std::string helpFile = r.out.substr(named + 11, end - named - 11);
        EXPECT_TRUE(std::filesystem::is_regular_file(helpFile)) << "names a missing " << helpFile;
        EXPECT_THAT(r.out, HasSubstr("quillmar-cli"));
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 24) << "more than one screen";
        EXPECT_EQ(r.err, "");
    }
    const auto v = runMenu({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.out, "quillmar 1.0\n");
}

TEST(ProgramArguments, NoTerminalIsOneLineAndExitOneForEveryOtherCommandLine) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"t"}, {"x", "--help"}, {"--helpme"}}) {
        const auto r = runMenu(arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "") << "drawn on a pipe";
        EXPECT_EQ(r.err,
                  "quillmar: standard input is not a terminal; the menu needs one (for scripts "
                  "and pipes use quillmar-cli)\n");
    }
}

class HelpInATerminalTest : public QuillmarTest {};

// At a terminal, --help writes its text and the menu never starts; the t argument still does.
TEST_F(HelpInATerminalTest, HelpDoesNotStartTheMenu) {
    ASSERT_TRUE(terminal.start(quillmarProgram(), {"--help"}, scratch.path()));
    EXPECT_EQ(terminal.waitForExit(), 0);
    EXPECT_EQ(terminal.rowText(1), "Usage: quillmar [t]");
    EXPECT_EQ(terminal.terminalModeChanges(), "");
}

}  // namespace
}  // namespace quillmar::test
