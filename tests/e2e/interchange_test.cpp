// Files move between the menu program and quillmar-cli in both directions, under a password
// with a character of the PC set typed on a UTF-8 terminal, and each container is exactly what
// the format makes of its plaintext.

#include <gmock/gmock.h>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/child_process.h"
#include "tests/support/container_fixture.h"

namespace quillmar::test {
namespace {

using test::Bytes;
using test::readFile;
using test::writeFile;

const std::filesystem::path Cli = QUILLMAR_CLI;
// As typed at a UTF-8 terminal; the menu stores é as its PC byte 0x82.
const std::string Typed = "cl\xc3\xa9 9";
const std::string Stored = "cl\x82 9";

class InterchangeTest : public QuillmarTest {
  protected:
    test::ChildResult cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin() + 1, {"--password-fd", "3"});
        return test::runChild(Cli, {arguments, scratch.path(), {}, {{3, Typed + "\n"}}});
    }
};

TEST_F(InterchangeTest, CliFilesOpenInTheMenuAndMenuFilesInTheCli) {
    const Bytes fromCli = test::randomBytes(70000, 11);
    const Bytes fromMenu = test::randomBytes(50000, 12);
    writeFile(file("a.bin"), fromCli);
    writeFile(file("b.bin"), fromMenu);

    const auto r = cli({"encrypt", "a.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes cliContainer = readFile(file("a.bin.qm"));
    ASSERT_GE(cliContainer.size(), 4u);
    EXPECT_TRUE(cliContainer == test::sealContainer(Stored, cliContainer[3], fromCli));

    startProgram();
    runOperation(MenuItem::Decrypt, "a.bin.qm", "a.back", Typed);
    runOperation(MenuItem::Encrypt, "b.bin", "b.qm", Typed);
    quit();
    EXPECT_TRUE(readFile(file("a.back")) == fromCli);
    const Bytes menuContainer = readFile(file("b.qm"));
    ASSERT_GE(menuContainer.size(), 4u);
    EXPECT_TRUE(menuContainer == test::sealContainer(Stored, menuContainer[3], fromMenu));

    const auto back = cli({"decrypt", "b.qm", "-o", "b.back"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(readFile(file("b.back")) == fromMenu);
}

}  // namespace
}  // namespace quillmar::test
