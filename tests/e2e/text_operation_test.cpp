// Text-only encryption and decryption through the whole program: the status lines and dots,
// the files byte for byte, and the way back to the menu.

#include <gmock/gmock.h>

#include <chrono>

#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

using test::Bytes;
using test::randomBytes;
using test::readFile;
using test::toBytes;
using test::writeFile;

struct RoundTripCase {
    const char* name;
    Bytes plaintext;
    int dots;  // written during either transform

    friend void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }
};

class RoundTripTest : public QuillmarTest, public ::testing::WithParamInterface<RoundTripCase> {
  protected:
    // Checks the five lines an operation leaves from row 13 on, while "Finished." stands.
    void expectStatusLines(const char* header, const char* stage) {
        EXPECT_EQ(terminal.rowText(13), "Initializing key.");
        EXPECT_EQ(terminal.rowText(14), "Generating key.");
        EXPECT_EQ(terminal.rowText(15), header);
        std::string transform = terminal.rowText(16);
        ASSERT_THAT(transform, ::testing::StartsWith(stage));
        std::string dots = transform.substr(std::string_view(stage).size());
        EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << transform;
        EXPECT_EQ(dots.size(), static_cast<std::size_t>(GetParam().dots)) << transform;
        EXPECT_EQ(terminal.rowText(17), "Finished.");
        EXPECT_EQ(terminal.rowText(18), "");
        for (int row = 13; row <= 17; ++row) {
            EXPECT_EQ(terminal.foreground(1, row), TerminalWhite) << "row " << row;
            EXPECT_EQ(terminal.background(1, row), TerminalBlack) << "row " << row;
        }
    }
};

TEST_P(RoundTripTest, EncryptsAndDecryptsBackByteForByte) {
    const Bytes& plaintext = GetParam().plaintext;
    writeFile(file("plain.bin"), plaintext);
    startProgram();

    runDialog(MenuItem::Encrypt, {"plain.bin", "sealed.qm", "pass word", "pass word"});
    ASSERT_TRUE(waitForFinished());
    expectStatusLines("Creating header.", "Encrypting file.");
    ASSERT_TRUE(waitForMenu());
    Bytes container = readFile(file("sealed.qm"));
    ASSERT_EQ(container.size(), plaintext.size() + 6);
    EXPECT_EQ(std::string(container.begin(), container.begin() + 3), "QM1");
    if (plaintext.size() == 1) {
        // Nothing beyond the first byte is summed.
        EXPECT_EQ(container[5], 0);
        EXPECT_EQ(container[6], 0);
    }

    runDialog(MenuItem::Decrypt, {"sealed.qm", "back.bin", "pass word", "pass word"});
    ASSERT_TRUE(waitForFinished());
    expectStatusLines("Reading header.", "Decrypting file.");
    ASSERT_TRUE(waitForMenu());
    EXPECT_TRUE(readFile(file("back.bin")) == plaintext) << "decrypted bytes differ";
    EXPECT_EQ(readFile(file("plain.bin")), plaintext);
    quit();
}

// Three sizes through the whole program; the dot table and the block edges are covered, size by
// size, through the file operation in tests/menu/file_operation_test.cpp.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest,
                         ::testing::Values(RoundTripCase{"OneByte", toBytes("x"), 0},
                                           RoundTripCase{"TenBytes", randomBytes(10, 10), 9},
                                           RoundTripCase{"SeventyThousandBytes",
                                                         randomBytes(70000, 7), 10}),
                         CaseName{});

TEST_F(QuillmarTest, DecryptsTheReferenceContainer) {
    writeFile(file("abc.qm"), Bytes{0x51, 0x4D, 0x31, 0x20, 0xFF, 0xF8, 0x59, 0x00, 0xC5});
    startProgram();
    runDialog(MenuItem::Decrypt, {"abc.qm", "abc.txt", "key", "key"});
    ASSERT_TRUE(waitForFinished());
    auto finished = std::chrono::steady_clock::now();
    EXPECT_EQ(terminal.rowText(15), "Reading header.");
    EXPECT_THAT(terminal.rowText(16), ::testing::StartsWith("Decrypting file."));
    ASSERT_TRUE(waitForMenu());
    // "Finished." stays for its pause of a second before the menu comes back.
    EXPECT_GE(std::chrono::steady_clock::now() - finished, 800ms);
    EXPECT_EQ(readFile(file("abc.txt")), toBytes("abc"));
    quit();
}

TEST_F(QuillmarTest, SevenByteContainerGivesOneByteWithoutDots) {
    writeFile(file("one.txt"), std::string("Q"));
    startProgram();
    runOperation(MenuItem::Encrypt, "one.txt", "one.qm", "pw");
    runDialog(MenuItem::Decrypt, {"one.qm", "back.txt", "pw", "pw"});
    ASSERT_TRUE(waitForFinished());
    EXPECT_EQ(terminal.rowText(16), "Decrypting file.");
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(readFile(file("back.txt")), toBytes("Q"));
    quit();
}

// Escape erases the whole name typed so far, Backspace one character, and other control codes
// are ignored; the names used are the ones the screen shows.
TEST_F(QuillmarTest, NamesAreTheEditedLines) {
    writeFile(file("in.txt"), std::string("edited names"));
    startProgram();
    runDialog(MenuItem::Encrypt, {"wrong\x1bin\t.txt", "outx\x7f", "pw", "pw"});
    ASSERT_TRUE(waitForFinished());
    EXPECT_EQ(terminal.rowText(9), "Inputfile:in.txt");
    EXPECT_EQ(terminal.rowText(10), "Outputfile:out");
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(std::filesystem::file_size(file("out")), 12u + 6u);
    EXPECT_FALSE(std::filesystem::exists(file("outx")));
    quit();
}

// A name line takes 126 characters and ignores further keys. The echo wraps onto row 10 and the
// later prompts move down, but the status lines start on row 13 all the same.
TEST_F(QuillmarTest, NameLineStopsAt126Characters) {
    const std::string name(126, 'n');
    writeFile(file(name), std::string("long name"));
    startProgram();
    runDialog(MenuItem::Encrypt, {name + "XYZ", "out", "pw", "pw"});
    ASSERT_TRUE(waitForFinished());
    EXPECT_EQ(terminal.rowText(9), "Inputfile:" + name.substr(0, 70));
    EXPECT_EQ(terminal.rowText(10), name.substr(70));
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(std::filesystem::file_size(file("out")), 9u + 6u);
    quit();
}

// Keys typed while an operation runs are dropped: Down twice would put the highlight on "Quit",
// where the Enter typed at the fresh menu would end the program.
TEST_F(QuillmarTest, MenuStartsOnEncryptAfterAnOperationAndIgnoresKeysTypedMeanwhile) {
    writeFile(file("plain.txt"), std::string("some text to seal"));
    startProgram();
    runDialog(MenuItem::Encrypt, {"plain.txt", "sealed.qm", "pw", "pw"});
    ASSERT_TRUE(waitForFinished());
    terminal.press(Key::Down, 2);
    ASSERT_TRUE(waitForMenu());
    terminal.press(Key::Down);
    ASSERT_TRUE(waitForHighlight(2));
    terminal.press(Key::Enter);
    ASSERT_TRUE(terminal.waitForText(9, "Inputfile:"));
    terminal.type("sealed.qm\rback.txt\rpw\rpw\r");
    ASSERT_TRUE(waitForFinished());
    terminal.press(Key::Up);
    ASSERT_TRUE(waitForMenu());
    terminal.press(Key::Enter);
    ASSERT_TRUE(terminal.waitForText(9, "Inputfile:"));
    EXPECT_EQ(readFile(file("back.txt")), toBytes("some text to seal"));
    terminal.press(Key::CtrlC);
    expectExit(255);
}

struct DisplayModesCase {
    const char* name;
    std::vector<std::string> encryptArguments;
    std::vector<std::string> decryptArguments;
    bool sixelTerminal;

    friend void PrintTo(const DisplayModesCase& c, std::ostream* out) { *out << c.name; }
};

class DisplayModesTest : public QuillmarTest,
                         public ::testing::WithParamInterface<DisplayModesCase> {
  protected:
    void startRun(const std::vector<std::string>& arguments) {
        TerminalOptions options;
        if (GetParam().sixelTerminal) {
            options.sixel = true;
            options.pixelWidth = 800;
            options.pixelHeight = 500;
        }
        restartTerminal(options);
        startProgram(arguments);
    }
    // The graphics display shows no status lines: the operation has ended when the menu is back.
    void runWholeOperation(MenuItem item, const std::string& input, const std::string& output) {
        runDialog(item, {input, output, "modes", "modes"});
        ASSERT_TRUE(waitForMenu(60s));
        quit();
    }
};

// The display mode never changes a byte: a file sealed in one mode opens in the other.
TEST_P(DisplayModesTest, FilesMoveBetweenTheDisplayModes) {
    const Bytes plaintext = randomBytes(3000, 5);
    writeFile(file("plain.bin"), plaintext);
    startRun(GetParam().encryptArguments);
    runWholeOperation(MenuItem::Encrypt, "plain.bin", "sealed.qm");
    ASSERT_EQ(std::filesystem::file_size(file("sealed.qm")), plaintext.size() + 6);
    startRun(GetParam().decryptArguments);
    runWholeOperation(MenuItem::Decrypt, "sealed.qm", "back.bin");
    EXPECT_TRUE(readFile(file("back.bin")) == plaintext) << "decrypted bytes differ";
    if (GetParam().sixelTerminal) {
        EXPECT_FALSE(terminal.sixelImages().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DisplayModesTest,
    ::testing::Values(DisplayModesCase{"GraphicsThenTextOnly", {}, {"t"}, false},
                      DisplayModesCase{"TextOnlyThenGraphics", {"t"}, {}, false},
                      DisplayModesCase{"GraphicsOnASixelTerminal", {}, {}, true}),
    CaseName{});

// A failure takes the picture down first, so the message stands alone on the text screen.
TEST_F(QuillmarTest, GraphicsModeFailureLeavesTheMessageAlone) {
    writeFile(file("bad.qm"), std::string("QMX and more"));
    startProgram({});
    runDialog(MenuItem::Decrypt, {"bad.qm", "out.bin", "pw", "pw"});
    ASSERT_TRUE(terminal.waitForText(1, "ERROR:NOT A VALID QUILLMAR FILE", 30s));
    expectExit(1);
    EXPECT_EQ(terminal.screenText(), "ERROR:NOT A VALID QUILLMAR FILE" + std::string(24, '\n'));
    EXPECT_EQ(std::filesystem::file_size(file("out.bin")), 0u);
}

}  // namespace
}  // namespace quillmar::test
