// Text typed outside ASCII and typed in bulk: names are the bytes typed, passwords keep every
// character, a full name field says so, and a paste of any length loses no Enter.

#include <gmock/gmock.h>

#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

using test::readFile;
using test::toBytes;
using test::writeFile;

const std::string Plain = "plain text under a password with a euro sign\n";

// UTF-8 names reach the file system as typed, and echo through the PC character set, where the
// euro sign has no glyph and stands in as a small square.
TEST_F(QuillmarTest, Utf8NamesAndAPasswordWithAEuroSignRoundTrip) {
    writeFile(file("caf\u00e9.txt"), Plain);
    writeFile(file("ab"), std::string("not to be touched"));
    startProgram();
    runOperation(MenuItem::Encrypt, "caf\u00e9.txt", "\u00fc.qm", "p\u20acss");
    runDialog(MenuItem::Decrypt, {"\u00fc.qm", "a\u20acb", "p\u20acss", "p\u20acss"});
    ASSERT_TRUE(waitForFinished());
    EXPECT_EQ(terminal.rowText(9), "Inputfile:\u00fc.qm");
    EXPECT_EQ(terminal.rowText(10), "Outputfile:a\u25a0b");
    EXPECT_EQ(terminal.rowText(11), "Password:****");
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(readFile(file("a\u20acb")), toBytes(Plain));
    EXPECT_EQ(readFile(file("ab")), toBytes("not to be touched"));
    EXPECT_EQ(std::filesystem::file_size(file("\u00fc.qm")), Plain.size() + 6);

    // Without its euro sign the password is another one.
    runDialog(MenuItem::Decrypt, {"\u00fc.qm", "wrong.txt", "pss", "pss"});
    ASSERT_TRUE(terminal.waitForScreen(
        [&] { return screenContains("ERROR:CHECKSUM NOT MATCHING"); }, "the checksum error"));
    expectExit(1);
}

// A password typed on the PC's own keys keeps the PC's bytes: é is byte 130 on both sides, so a
// container made with it opens with the same key typed as UTF-8.
TEST_F(QuillmarTest, PasswordCharactersOfThePcSetGiveTheirPcBytes) {
    writeFile(file("in.txt"), Plain);
    startProgram();
    runOperation(MenuItem::Encrypt, "in.txt", "sealed.qm", "caf\u00e9");
    // The same password as the PC's bytes, typed by a terminal in that character set.
    runOperation(MenuItem::Decrypt, "sealed.qm", "back.txt", "caf\x82");
    EXPECT_EQ(readFile(file("back.txt")), toBytes(Plain));
    quit();
}

TEST_F(QuillmarTest, AFullNameFieldSaysSoAndRingsAtFurtherKeys) {
    startProgram();
    choose(MenuItem::Encrypt);
    ASSERT_TRUE(terminal.waitForText(9, "Inputfile:"));
    terminal.type(std::string(125, 'n'));
    ASSERT_TRUE(terminal.waitForText(10, std::string(55, 'n')));
    EXPECT_EQ(terminal.rowText(11), "");
    terminal.type("nXY");
    const std::string note = "(A name holds at most 126 characters.)";
    ASSERT_TRUE(terminal.waitForText(11, note));
    EXPECT_EQ(terminal.rowText(10), std::string(56, 'n'));
    EXPECT_EQ(std::count(terminal.rawOutput().begin(), terminal.rawOutput().end(), '\a'), 2);
    // Backspace makes room: the note goes, and the next key is taken.
    terminal.press(Key::Backspace);
    ASSERT_TRUE(terminal.waitForScreen([&] { return terminal.rowText(11).empty(); }, "no note"));
    terminal.type("Z");
    ASSERT_TRUE(terminal.waitForText(10, std::string(55, 'n') + "Z"));
    EXPECT_EQ(terminal.rowText(11), note);
    terminal.press(Key::Enter);
    ASSERT_TRUE(terminal.waitForText(11, "Outputfile:"));
    EXPECT_EQ(terminal.rowText(11), "Outputfile:");
    terminal.press(Key::CtrlC);
    expectExit(255);
}

// The whole dialog pasted in one go, the input name and both passwords 4000 characters long:
// the name keeps 126, the passwords 255, and every Enter arrives.
TEST_F(QuillmarTest, APasteOfFourThousandCharactersLosesNoEnter) {
    const std::string longName(126, 'i');
    writeFile(file(longName), Plain);
    startProgram();
    choose(MenuItem::Encrypt);
    ASSERT_TRUE(terminal.waitForText(9, "Inputfile:"));
    const std::string password(4000, 'p');
    terminal.type(std::string(4000, 'i') + "\rout.qm\r" + password + "\r" + password + "\r");
    // 255 asterisks run on over four rows, and the status lines follow them. Twelve thousand
    // keys take a sanitizer build on two busy cores well over the usual wait.
    ASSERT_TRUE(
        terminal.waitForScreen([&] { return screenContains("\nFinished."); }, "Finished.", 30s));
    EXPECT_EQ(terminal.rowText(10), longName.substr(70));
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(std::filesystem::file_size(file("out.qm")), Plain.size() + 6);

    // Decrypted with the 255 characters the field kept.
    runDialog(MenuItem::Decrypt,
              {"out.qm", "back.txt", std::string(255, 'p'), std::string(255, 'p')});
    ASSERT_TRUE(terminal.waitForScreen([&] { return screenContains("\nFinished."); }, "Finished."));
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(readFile(file("back.txt")), toBytes(Plain));
    quit();
}

}  // namespace
}  // namespace quillmar::test
