// The operation dialog: every failed check with its message and row, the masked password entry,
// and the break request inside the entries.

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

using test::Bytes;
using test::readFile;
using test::toBytes;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string InputText = "the input, which must never be lost\n";
const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";

// Files every dialog case starts with: in.txt (InputText), keep.txt (an existing output, mode
// 0640), a directory, a link and a FIFO with no writer.
void prepareFiles(const test::ScratchDirectory& scratch) {
    writeFile(scratch / "in.txt", InputText);
    writeFile(scratch / "keep.txt", std::string("keep me"));
    // Set outright, since the mode of a new file depends on the umask; 0640 is then part of what
    // folderState compares.
    std::filesystem::permissions(scratch / "keep.txt", std::filesystem::perms(0640));
    std::filesystem::create_directory(scratch / "folder");
    std::filesystem::create_symlink("in.txt", scratch / "soft.txt");
    // With no writer, a plain open of this for reading blocks, so a program that tried it would
    // hang instead of showing its message.
    ASSERT_EQ(mkfifo((scratch / "pipe").c_str(), 0600), 0);
}

// Every file in the folder with its bytes and permissions.
std::map<std::string, std::pair<Bytes, std::filesystem::perms>> folderState(
    const std::filesystem::path& folder) {
    std::map<std::string, std::pair<Bytes, std::filesystem::perms>> state;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The status of the entry itself, not of what a link points to: soft.txt counts as a link
        // and the FIFO is never opened for its bytes, which would block. Both get empty bytes, and
        // their permissions are still recorded.
        const auto status = entry.symlink_status();
        // Keyed by name, so a file created, removed or renamed makes two snapshots differ just as
        // changed bytes or permissions do.
        state[entry.path().filename().string()] = {
            std::filesystem::is_regular_file(status) ? readFile(entry.path()) : Bytes{},
            status.permissions()};
    }
    return state;
}

struct DialogFailureCase {
    const char* name;
    MenuItem item;
    // Entries not given stay unset: the dialog is expected to end before it asks for them.
    DialogEntries entries;
    const char* message;
    int row;

    friend void PrintTo(const DialogFailureCase& c, std::ostream* out) { *out << c.name; }
};

class DialogFailureTest : public QuillmarTest,
                          public ::testing::WithParamInterface<DialogFailureCase> {};

// The order of the checks and the names they take are tested in tests/menu/dialog_test.cpp;
// here each message is seen where it stands, and nothing on disk changes: no output is
// created, an existing one keeps its bytes and its mode.
TEST_P(DialogFailureTest, EndsWithTheMessageAndExitCodeOneAndTouchesNoFile) {
    const auto& param = GetParam();
    prepareFiles(scratch);
    // Taken after the files are prepared and before the program starts, so that a difference at
    // the end is the program's doing.
    const auto before = folderState(scratch.path());
    startProgram();
    runDialog(param.item, param.entries);
    ASSERT_TRUE(terminal.waitForText(param.row, param.message));
    EXPECT_EQ(terminal.rowText(param.row), param.message);
    int length = static_cast<int>(std::string_view(param.message).size());
    for (int column = 1; column <= length; ++column) {
        EXPECT_EQ(terminal.foreground(column, param.row), TerminalWhite) << column;
        EXPECT_EQ(terminal.background(column, param.row), TerminalBlack) << column;
    }
    expectExit(1);
    // Nothing is cleared: the menu with its chosen item stays above the dialog.
    EXPECT_EQ(terminal.rowText(1), "\u2588 Quillmar 1.0 \u2588");
    EXPECT_EQ(highlightedItem(), static_cast<int>(param.item)) << terminal.screenDump();
    EXPECT_EQ(terminal.cursor().column, 1);
    EXPECT_EQ(folderState(scratch.path()), before);
}

constexpr auto E = MenuItem::Encrypt;
constexpr auto D = MenuItem::Decrypt;
// One message serves for a missing input, for a directory, FIFO or device given as input, and for
// an output that is a directory or lies in a missing one.
const char* const NotFound = "ERROR:FILE NOT FOUND!";

// The prompts stand on rows 9 to 12. An empty entry is reported two rows below its prompt: input 9
// + 2 = 11, output 10 + 2 = 12, password 11 + 2 = 13. Faults found after the re-entry on row 12
// are reported on the next row, so on 13 as well. The pairs with a new and an existing output
// check both that no file "out" appears and that keep.txt survives.
INSTANTIATE_TEST_SUITE_P(
    Checks, DialogFailureTest,
    ::testing::Values(
        DialogFailureCase{"EmptyInputName", E, {""}, "ERROR:INVALID FILE NAME", 11},
        DialogFailureCase{"EmptyOutputName", D, {"in.txt", ""}, "ERROR:INVALID FILE NAME", 12},
        DialogFailureCase{
            "EmptyPasswordNewOutput", E, {"in.txt", "out", ""}, "ERROR:INVALID PASSWORD", 13},
        DialogFailureCase{"EmptyPasswordExistingOutput",
                          D,
                          {"in.txt", "keep.txt", ""},
                          "ERROR:INVALID PASSWORD",
                          13},
        DialogFailureCase{
            "SameNames", E, {"in.txt", "in.txt", "pw", "pw"}, "ERROR:INPUTFILE=OUTPUTFILE", 13},
        DialogFailureCase{
            "LinkToInput", D, {"in.txt", "soft.txt", "pw", "pw"}, "ERROR:INPUTFILE=OUTPUTFILE", 13},
        DialogFailureCase{"MismatchedPasswordsNewOutput",
                          E,
                          {"in.txt", "out", "abc", "abd"},
                          "ERROR:PASSWORDS NOT MATCHING!",
                          13},
        DialogFailureCase{"MismatchedPasswordsExistingOutput",
                          E,
                          {"in.txt", "keep.txt", "abc", "abd"},
                          "ERROR:PASSWORDS NOT MATCHING!",
                          13},
        // The passwords are compared before any file is opened.
        DialogFailureCase{"MissingInputWithMismatchedPasswords",
                          D,
                          {"gone", "out", "abc", "abd"},
                          "ERROR:PASSWORDS NOT MATCHING!",
                          13},
        DialogFailureCase{"MissingInputNewOutput", E, {"gone", "out", "pw", "pw"}, NotFound, 13},
        DialogFailureCase{
            "MissingInputExistingOutput", D, {"gone", "keep.txt", "pw", "pw"}, NotFound, 13},
        DialogFailureCase{"DirectoryAsInput", E, {"folder", "keep.txt", "pw", "pw"}, NotFound, 13},
        DialogFailureCase{"FifoAsInput", E, {"pipe", "out", "pw", "pw"}, NotFound, 13},
        DialogFailureCase{
            "StandardInputAsInput", E, {"/dev/stdin", "keep.txt", "pw", "pw"}, NotFound, 13},
        DialogFailureCase{"DeviceAsInput", D, {"/dev/zero", "out", "pw", "pw"}, NotFound, 13},
        // Its size says 0 but it holds text: it would be cut short.
        DialogFailureCase{
            "ProcFileAsInput", E, {"/proc/cpuinfo", "keep.txt", "pw", "pw"}, NotFound, 13},
        DialogFailureCase{"DirectoryAsOutput", E, {"in.txt", "folder", "pw", "pw"}, NotFound, 13},
        DialogFailureCase{
            "OutputInMissingDirectory", E, {"in.txt", "nowhere/out", "pw", "pw"}, NotFound, 13}),
    CaseName{});

// The parameter is the argument list for the program: "t" for text only, an empty list for
// graphics.
class EmptyInputNameTest : public QuillmarTest,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

// The dialog is the same in both display modes.
TEST_P(EmptyInputNameTest, NeverShowsTheOutputPromptAndPausesBeforeTheExit) {
    startProgram(GetParam());
    runDialog(MenuItem::Encrypt, {""});
    ASSERT_TRUE(terminal.waitForText(11, "ERROR:INVALID FILE NAME"));
    // The clock starts once the message has been seen, a little after it was drawn, so the
    // measured pause can come out shorter than the real one; the bound of 2000 ms leaves half a
    // second for that.
    auto shown = std::chrono::steady_clock::now();
    EXPECT_EQ(terminal.rowText(9), "Inputfile:");
    EXPECT_EQ(terminal.rowText(10), "");
    expectExit(1);
    // The message stays for its pause of two and a half seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 2000ms);
}

INSTANTIATE_TEST_SUITE_P(Modes, EmptyInputNameTest,
                         ::testing::Values(std::vector<std::string>{"t"},
                                           std::vector<std::string>{}),
                         [](const auto& test) {
                             return test.param.empty() ? std::string("Graphics")
                                                       : std::string("TextOnly");
                         });

TEST_F(QuillmarTest, SameNamesAreReportedOnlyAfterBothPasswords) {
    prepareFiles(scratch);
    startProgram();
    // No fourth entry is given, so the dialog is left waiting at the re-entry while row 13 is
    // checked to be still empty.
    runDialog(MenuItem::Encrypt, {"in.txt", "in.txt", "pw"});
    ASSERT_TRUE(terminal.waitForText(12, "Re-enter password:"));
    EXPECT_EQ(terminal.rowText(13), "");
    terminal.type("pw\r");
    ASSERT_TRUE(terminal.waitForText(13, "ERROR:INPUTFILE=OUTPUTFILE"));
    expectExit(1);
}

// The password shows as one asterisk per code and nowhere else: not on the screen, not among
// the bytes sent to the terminal.
TEST_F(QuillmarTest, MasksThePasswordWithAsterisks) {
    // A redraw blanks the field before it draws the asterisks again: wait for the row and the
    // cursor together.
    auto showsField = [&](int row, const std::string& text, CursorPosition at) {
        return terminal.waitForScreen(
            [&] { return terminal.rowText(row) == text && terminal.cursor() == at; },
            "\"" + text + "\" with the cursor at column " + std::to_string(at.column));
    };
    startProgram();
    // The input does not exist, so with matching passwords the run ends in the file-not-found
    // message without encrypting anything.
    runDialog(MenuItem::Encrypt, {"gone", "out"});
    // Columns count from 1: the nine characters of the prompt put the cursor at column 10.
    ASSERT_TRUE(showsField(11, "Password:", {10, 11}));
    terminal.press(Key::Backspace);  // nothing to remove
    const std::string password = "Vq#7";
    for (std::size_t n = 1; n <= password.size(); ++n) {
        terminal.type(password.substr(n - 1, 1));
        ASSERT_TRUE(
            showsField(11, "Password:" + std::string(n, '*'), {10 + static_cast<int>(n), 11}));
    }
    // The arrow key enters two codes, so four asterisks become six and the cursor moves from
    // column 14 to 16. Backspace then takes back one code at a time: 6 - 3 = 3, and 3 - 3 = 0.
    terminal.press(Key::Up);
    ASSERT_TRUE(showsField(11, "Password:******", {16, 11}));
    terminal.press(Key::Backspace, 3);
    ASSERT_TRUE(showsField(11, "Password:***", {13, 11}));
    terminal.press(Key::Backspace, 3);
    ASSERT_TRUE(showsField(11, "Password:", {10, 11}));
    // The field is empty again, so the password is now these three characters, and the re-entry
    // must repeat them rather than the earlier four.
    terminal.type("Vq#\r");
    ASSERT_TRUE(showsField(12, "Re-enter password:", {19, 12}));
    EXPECT_EQ(terminal.rowText(11), "Password:***");
    terminal.type("Vq#");
    ASSERT_TRUE(showsField(12, "Re-enter password:***", {22, 12}));
    terminal.press(Key::Enter);
    ASSERT_TRUE(terminal.waitForText(13, "ERROR:FILE NOT FOUND!"));
    expectExit(1);
    std::string screen = terminal.screenText();
    for (char c : std::string("V#7")) {
        EXPECT_EQ(screen.find(c), std::string::npos) << "'" << c << "' on the screen";
    }
    // The bytes sent are searched too, as something drawn and then overwritten would not be left
    // on the screen. A digit can be part of an escape sequence, so the 7 is looked for on the
    // screen alone.
    EXPECT_THAT(terminal.rawOutput(), Not(HasSubstr("#")));
    EXPECT_THAT(terminal.rawOutput(), Not(HasSubstr("Vq")));
}

struct BreakCase {
    const char* name;
    DialogEntries entries;  // the last one is typed without its Enter
    // Where the cursor stands once the partial entry is typed, which is also where ^C has to
    // appear.
    CursorPosition at;

    friend void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }
};

class DialogBreakTest : public QuillmarTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(DialogBreakTest, ShowsCaretCAtTheCursorAndExitsWith255) {
    const auto& param = GetParam();
    prepareFiles(scratch);
    startProgram();
    DialogEntries complete = param.entries;
    // Pointers in the order the dialog asks, so that the search from the end finds the last entry
    // given. That one is taken out and typed separately without Enter: for {"in.txt", "out"} the
    // input name goes through runDialog and "out" becomes the partial text.
    std::optional<std::string>* fields[] = {&complete.input, &complete.output, &complete.password,
                                            &complete.passwordAgain};
    std::string partial;
    for (int i = 3; i >= 0; --i) {
        if (*fields[i]) {
            partial = **fields[i];
            fields[i]->reset();
            break;
        }
    }
    runDialog(MenuItem::Encrypt, complete);
    const int promptRow = param.at.row;
    ASSERT_TRUE(
        terminal.waitForScreen([&] { return !terminal.rowText(promptRow).empty(); }, "the prompt"));
    terminal.type(partial);
    // Waiting for the cursor makes sure the typed keys were handled before Ctrl-C is sent;
    // otherwise ^C could appear at an earlier column.
    ASSERT_TRUE(
        terminal.waitForScreen([&] { return terminal.cursor() == param.at; }, "the typed keys"));
    terminal.press(Key::CtrlC);
    expectExit(255);
    EXPECT_EQ(terminal.text(param.at.row, param.at.column, param.at.column + 1), "^C");
    EXPECT_EQ(terminal.cursor(), (CursorPosition{1, param.at.row + 1}));
    EXPECT_EQ(readFile(file("in.txt")), toBytes(InputText));
}

// Each column is the prompt's length plus the keys plus 1: "Inputfile:" has 10 characters, so "ab"
// leads to 10 + 2 + 1 = 13, and the re-entry gives 18 + 1 + 1 = 20.
INSTANTIATE_TEST_SUITE_P(Entries, DialogBreakTest,
                         ::testing::Values(BreakCase{"InputName", {"ab"}, {13, 9}},
                                           BreakCase{"OutputName", {"in.txt", "out"}, {15, 10}},
                                           BreakCase{"Password", {"in.txt", "out", "ab"}, {12, 11}},
                                           BreakCase{
                                               "Reentry", {"in.txt", "out", "ab", "a"}, {20, 12}}),
                         CaseName{});

}  // namespace
}  // namespace quillmar::test
