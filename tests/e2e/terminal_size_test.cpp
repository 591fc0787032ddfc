// The terminal sizes people start in: the screen is the 80 x 25 console, and a terminal of 24
// rows shows the 24 of its rows that hold something. Every screen a user meets is whole there.

#include <gmock/gmock.h>

#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

using test::randomBytes;
using test::readFile;
using test::writeFile;

// Runs the text-only program in three terminal sizes and checks that its screens keep the same
// rows and columns in each. The fixture replaces the terminal with one of the parameter's size
// before a test starts the program. One test goes from the menu through encryption, decryption and
// the farewell, and the other stops at mismatched passwords.
struct SizeCase {
    const char* name;
    int columns;
    int rows;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class TerminalSizeTest : public QuillmarTest, public ::testing::WithParamInterface<SizeCase> {
  protected:
    void SetUp() override {
        restartTerminal(TerminalOptions{.columns = GetParam().columns, .rows = GetParam().rows});
    }

    void expectMenu() {
        EXPECT_EQ(terminal.rowText(1), "\u2588 Quillmar 1.0 \u2588");
        EXPECT_EQ(terminal.rowText(2), "see quillmar.txt for help");
        EXPECT_EQ(terminal.rowText(23), std::string(59, ' ') + "-text only mode");
        // At 24 rows this checks row 24 alone, at 40 rows it checks 24 to 40.
        for (int row = 24; row <= terminal.rows(); ++row) {
            EXPECT_EQ(terminal.rowText(row), "") << "row " << row;
        }
    }
    // The five status lines of a text-only operation, from row 13.
    void expectOperation(const char* header, const char* transform) {
        // The status rows must be read before waitForMenu, because the menu replaces them. A
        // failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(waitForFinished());
        // Two asterisks fit only a two-character password, so callers type "pw".
        EXPECT_EQ(terminal.rowText(12), "Re-enter password:**");
        EXPECT_EQ(terminal.rowText(13), "Initializing key.");
        EXPECT_EQ(terminal.rowText(14), "Generating key.");
        EXPECT_EQ(terminal.rowText(15), header);
        EXPECT_THAT(terminal.rowText(16), ::testing::StartsWith(transform));
        ASSERT_TRUE(waitForMenu());
        expectMenu();
    }
};

TEST_P(TerminalSizeTest, MenuBothOperationsAndTheFarewellAreShownWhole) {
    const test::Bytes plain = randomBytes(500, 11);
    writeFile(file("plain.bin"), plain);
    startProgram();
    expectMenu();
    runDialog(MenuItem::Encrypt, {"plain.bin", "sealed.qm", "pw", "pw"});
    expectOperation("Creating header.", "Encrypting file..........");
    runDialog(MenuItem::Decrypt, {"sealed.qm", "back.bin", "pw", "pw"});
    expectOperation("Reading header.", "Decrypting file..........");
    EXPECT_EQ(readFile(file("back.bin")), plain);

    choose(MenuItem::Quit);
    ASSERT_TRUE(terminal.waitForText(1, "Thanks for using Quillmar 1.0"));
    expectExit(0);
    // Rows are joined by newlines, so 24 rows give 23 after the text, which proves that nothing of
    // the menu remains.
    EXPECT_EQ(terminal.screenText(),
              "Thanks for using Quillmar 1.0" + std::string(terminal.rows() - 1, '\n'));
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, 2}));
}

TEST_P(TerminalSizeTest, TheWholeDialogAndItsErrorMessageAreShown) {
    startProgram();
    // Both passwords have three characters, so their echoes match and only the contents differ. No
    // in.qm is created, yet the mismatch is what gets reported.
    runDialog(MenuItem::Decrypt, {"in.qm", "out.txt", "one", "two"});
    ASSERT_TRUE(terminal.waitForText(13, "ERROR:PASSWORDS NOT MATCHING!"));
    EXPECT_EQ(terminal.rowText(1), "\u2588 Quillmar 1.0 \u2588");
    EXPECT_EQ(terminal.rowText(6), "Decrypt");
    EXPECT_EQ(terminal.background(1, 6), TerminalRed);
    EXPECT_EQ(terminal.rowText(9), "Inputfile:in.qm");
    EXPECT_EQ(terminal.rowText(10), "Outputfile:out.txt");
    EXPECT_EQ(terminal.rowText(11), "Password:***");
    EXPECT_EQ(terminal.rowText(12), "Re-enter password:***");
    expectExit(1);
    // Column 1 of row 14, just below the message.
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, 14}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalSizeTest,
                         ::testing::Values(SizeCase{"Console80x25", 80, 25},
                                           SizeCase{"Default80x24", 80, 24},
                                           SizeCase{"Large120x40", 120, 40}),
                         CaseName{});

}  // namespace
}  // namespace quillmar::test
