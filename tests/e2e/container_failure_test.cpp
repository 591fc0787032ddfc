// Operations that fail: short and damaged containers, a wrong password, an empty input and a
// full disk, with their reports, exit codes and what stays in the output file.

#include <gmock/gmock.h>

#include <regex>

#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

using test::Bytes;
using test::readFile;
using test::toBytes;
using test::writeFile;

// Password "key", salt 0x20, plaintext "abc".
const Bytes ReferenceContainer{0x51, 0x4D, 0x31, 0x20, 0xFF, 0xF8, 0x59, 0x00, 0xC5};

// The bytes come in by value, so the shared reference container stays as it is and calls can be
// nested to change several bytes. The index must lie inside the container, as it is not checked.
Bytes changed(Bytes bytes, std::size_t index, std::uint8_t value) {
    bytes[index] = value;
    return bytes;
}

// The code is padded to three digits, and the address is matched by its shape alone, four hex
// digits on each side of the colon, so no test depends on where the program failed. The report may
// stand anywhere on the screen.
bool showsRuntimeError(const std::string& screen, int code) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", code);
    return std::regex_search(screen, std::regex(std::string("Runtime error ") + number +
                                                " at [0-9A-F]{4}:[0-9A-F]{4}\\."));
}

struct DecryptFailureCase {
    const char* name;
    Bytes container;
    const char* password;
    int exitCode;  // 1: the message below on a cleared screen; else the run-time failure code
    const char* message;
    Bytes output;  // what the output file holds afterwards

    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const DecryptFailureCase& c, std::ostream* out) { *out << c.name; }
};

class DecryptFailureTest : public QuillmarTest,
                           public ::testing::WithParamInterface<DecryptFailureCase> {};

TEST_P(DecryptFailureTest, ReportsTheFaultAndKeepsWhatWasWritten) {
    const auto& param = GetParam();
    writeFile(file("in.qm"), param.container);
    startProgram();
    // The same password is given for both entries, so the dialog's comparison passes and the fault
    // has to come from the container.
    runDialog(MenuItem::Decrypt, {"in.qm", "out.bin", param.password, param.password});
    if (param.exitCode == 1) {
        ASSERT_TRUE(terminal.waitForText(1, param.message));
        expectExit(1);
        // The status lines are gone: the message stands alone at the top of a cleared screen.
        EXPECT_EQ(terminal.screenText(), param.message + std::string(24, '\n'));
        EXPECT_EQ(terminal.background(1, 1), TerminalBlack);
    } else {
        // The report has no fixed row here, so the whole screen is searched, and again after the
        // exit to see that the report stays.
        ASSERT_TRUE(terminal.waitForScreen(
            [&] { return showsRuntimeError(terminal.screenText(), param.exitCode); },
            "the run-time failure report"));
        expectExit(param.exitCode);
        EXPECT_TRUE(showsRuntimeError(terminal.screenText(), param.exitCode))
            << terminal.screenDump();
    }
    // Read after the exit, so these are the final bytes: a failed decryption leaves its output in
    // place and must not alter its input.
    EXPECT_EQ(readFile(file("out.bin")), param.output);
    EXPECT_EQ(readFile(file("in.qm")), param.container);
}

const char* const NotAContainer = "ERROR:NOT A VALID QUILLMAR FILE";
const char* const BadChecksum = "ERROR:CHECKSUM NOT MATCHING";

// A container is three magic bytes, a salt, the payload and two checksum bytes, the high one
// first. "QM1" ends with 100 but "QM2" with the magic message, so the magic is judged before the
// salt is read. At six bytes, FF has already come out as 'a' and the last byte is taken for the
// high checksum byte: with a zero the missing low byte gives 100, with a one the mismatch is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Containers, DecryptFailureTest,
    ::testing::Values(
        DecryptFailureCase{"Empty", {}, "key", 100, "", {}},
        DecryptFailureCase{"OneByte", toBytes("Q"), "key", 100, "", {}},
        DecryptFailureCase{"TwoBytes", toBytes("QM"), "key", 100, "", {}},
        DecryptFailureCase{"MagicOnly", toBytes("QM1"), "key", 100, "", {}},
        DecryptFailureCase{"MagicAndSalt", toBytes("QM1 "), "key", 100, "", {}},
        DecryptFailureCase{"FiveBytes", {0x51, 0x4D, 0x31, 0x20, 0xFF}, "key", 100, "", {'a'}},
        DecryptFailureCase{
            "SixBytesZeroLast", {0x51, 0x4D, 0x31, 0x20, 0xFF, 0x00}, "key", 100, "", {'a'}},
        DecryptFailureCase{"SixBytesNonZeroLast",
                           {0x51, 0x4D, 0x31, 0x20, 0xFF, 0x01},
                           "key",
                           1,
                           BadChecksum,
                           {'a'}},
        DecryptFailureCase{"MagicInLowerCase",
                           changed(changed(ReferenceContainer, 0, 'q'), 1, 'm'),
                           "key",
                           1,
                           NotAContainer,
                           {}},
        DecryptFailureCase{
            "FirstMagicByte", changed(ReferenceContainer, 0, 'X'), "key", 1, NotAContainer, {}},
        DecryptFailureCase{
            "ThirdMagicByte", changed(ReferenceContainer, 2, '2'), "key", 1, NotAContainer, {}},
        DecryptFailureCase{"ShortWrongMagic", toBytes("QM2"), "key", 1, NotAContainer, {}},
        DecryptFailureCase{"HighChecksumByte", changed(ReferenceContainer, 7, 0x01), "key", 1,
                           BadChecksum, toBytes("abc")},
        DecryptFailureCase{"LowChecksumByte", changed(ReferenceContainer, 8, 0xC4), "key", 1,
                           BadChecksum, toBytes("abc")},
        // One byte short: the last payload byte is taken for the high checksum byte.
        DecryptFailureCase{"OneByteShort",
                           Bytes(ReferenceContainer.begin(), ReferenceContainer.end() - 1), "key",
                           1, BadChecksum, toBytes("ab")}),
    CaseName{});

// A wrong password shows up through the checksum, after the whole payload has been written, so the
// output has the full 1000 bytes but not the right ones.
TEST_F(QuillmarTest, WrongPasswordKeepsTheWholeWrongPlaintext) {
    writeFile(file("plain.bin"), test::randomBytes(1000, 1));
    startProgram();
    runOperation(MenuItem::Encrypt, "plain.bin", "sealed.qm", "right");
    runDialog(MenuItem::Decrypt, {"sealed.qm", "out.bin", "wrong", "wrong"});
    ASSERT_TRUE(terminal.waitForText(1, BadChecksum, 15s));
    expectExit(1);
    EXPECT_EQ(terminal.screenText(), BadChecksum + std::string(24, '\n'));
    Bytes output = readFile(file("out.bin"));
    EXPECT_EQ(output.size(), 1000u);
    EXPECT_NE(output, readFile(file("plain.bin")));
}

TEST_F(QuillmarTest, EncryptingAnEmptyFileFailsAfterTheHeader) {
    writeFile(file("empty"), Bytes{});
    startProgram();
    runDialog(MenuItem::Encrypt, {"empty", "out.qm", "pw", "pw"});
    ASSERT_TRUE(
        terminal.waitForScreen([&] { return showsRuntimeError(terminal.screenText(), 100); },
                               "the run-time failure report"));
    expectExit(100);
    EXPECT_THAT(terminal.rowText(16), ::testing::StartsWith("Encrypting file."));
    // A single dot: the run must fail before a second one is drawn.
    EXPECT_THAT(terminal.rowText(16), ::testing::Not(::testing::StartsWith("Encrypting file..")));
    EXPECT_EQ(terminal.rowText(17).find("Finished."), std::string::npos);
    Bytes output = readFile(file("out.qm"));
    // Four bytes are the magic and the salt, written before the empty input ends the run. The
    // salt's value is left unchecked.
    ASSERT_EQ(output.size(), 4u);
    EXPECT_EQ(std::string(output.begin(), output.begin() + 3), "QM1");
}

TEST_F(QuillmarTest, FullDiskEndsWithRuntimeError101) {
    writeFile(file("plain.bin"), test::randomBytes(200000, 3));
    startProgram();
    // /dev/full can be opened, but writing to it fails with no space left, so this ends with 101,
    // where reading past the end of a file gives 100.
    runDialog(MenuItem::Encrypt, {"plain.bin", "/dev/full", "pw", "pw"});
    ASSERT_TRUE(
        terminal.waitForScreen([&] { return showsRuntimeError(terminal.screenText(), 101); },
                               "the run-time failure report", 15s));
    expectExit(101);
    EXPECT_EQ(terminal.rowText(17).find("Finished."), std::string::npos);
}

}  // namespace
}  // namespace quillmar::test
