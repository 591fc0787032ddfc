// The dialog's checks in their order, and what the masked entry makes of the keys typed. The
// screen rows and exit codes of a few of them are shown end to end (tests/e2e/dialog_test.cpp).
#include "menu/dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/pipe_console.h"

namespace quillmar {
namespace {

const DialogFailure InvalidName{"ERROR:INVALID FILE NAME", true};
const DialogFailure InvalidPassword{"ERROR:INVALID PASSWORD", true};
const DialogFailure SameFile{"ERROR:INPUTFILE=OUTPUTFILE", false};
const DialogFailure Mismatch{"ERROR:PASSWORDS NOT MATCHING!", false};

struct CheckCase {
    const char* name;
    DialogEntries entries;
    DialogStep reached;
    bool namesOneFile;
    std::optional<DialogFailure> failure;
};

using S = DialogStep;
const std::string WithZero("a\0b", 3);

const CheckCase CheckCases[] = {
    {"EmptyInputName", {"", "", "", ""}, S::InputName, false, InvalidName},
    {"InputNameGivenOutputNotYetRead", {"in", "", "", ""}, S::InputName, false, std::nullopt},
    {"EmptyOutputName", {"in", "", "", ""}, S::OutputName, false, InvalidName},
    {"EmptyPassword", {"in", "out", "", ""}, S::Password, false, InvalidPassword},
    {"ReentryNotYetRead", {"in", "out", "pw", ""}, S::Password, false, std::nullopt},
    {"BlankNamesAreNames", {" ", "  ", "pw", "pw"}, S::PasswordAgain, false, std::nullopt},
    {"SameNames", {"in", "in", "pw", "pw"}, S::PasswordAgain, false, SameFile},
    // Equal names are equal whether or not such a file exists.
    {"SameNamesOfAMissingFile", {"gone", "gone", "pw", "pw"}, S::PasswordAgain, false, SameFile},
    {"SameNamesBeforeMismatchedPasswords",
     {"in", "in", "pw", "x"},
     S::PasswordAgain,
     false,
     SameFile},
    {"OneFileUnderTwoNames", {"in", "./in", "pw", "pw"}, S::PasswordAgain, true, SameFile},
    {"NamesInOtherLetterCase", {"in", "IN", "pw", "pw"}, S::PasswordAgain, false, std::nullopt},
    {"MismatchedPasswords", {"in", "out", "abc", "abd"}, S::PasswordAgain, false, Mismatch},
    {"EmptyReentry", {"in", "out", "abc", ""}, S::PasswordAgain, false, Mismatch},
    {"ReentryInOtherCase", {"in", "out", "abc", "ABC"}, S::PasswordAgain, false, Mismatch},
    {"ReentryLonger", {"in", "out", "abc", "abcd"}, S::PasswordAgain, false, Mismatch},
    {"PasswordsWithCodeZero",
     {"in", "out", WithZero, WithZero},
     S::PasswordAgain,
     false,
     std::nullopt},
    {"CodeZeroMissingFromReentry", {"in", "out", WithZero, "a"}, S::PasswordAgain, false, Mismatch},
};

class DialogCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DialogCheckTest, GivesTheFirstFailureInOrder) {
    const CheckCase& c = GetParam();
    const auto failure = failedCheck(c.entries, c.reached, c.namesOneFile);
    ASSERT_EQ(failure.has_value(), c.failure.has_value());
    if (failure) {
        EXPECT_EQ(failure->message, c.failure->message);
        EXPECT_EQ(failure->blankLineFirst, c.failure->blankLineFirst);
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, DialogCheckTest, ::testing::ValuesIn(CheckCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The keys as a terminal sends them, in pieces: a lone Escape is followed by a pause, as a
// person types it, so that it is not read as the start of a key sequence.
struct MaskedCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string codes;
};

const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string UpCodes("\0H", 2);  // an extended key: 0, then its scan code
const std::string DownCodes("\0P", 2);

const MaskedCase MaskedCases[] = {
    {"PlainKeys", {"Vq#7\r"}, "Vq#7"},
    {"BackspaceOnAnEmptyField",
     {"\x7f"
      "ab\r"},
     "ab"},
    {"ArrowKeyIsTwoCodes", {"ab" + Up + "\r"}, "ab" + UpCodes},
    {"OtherArrowKey", {"ab" + Down + "\r"}, "ab" + DownCodes},
    {"OneBackspaceLeavesHalfAnArrowKey", {"ab" + Up + "\x7f\r"}, std::string("ab\0", 3)},
    {"TwoBackspacesRemoveAnArrowKey", {"ab" + Up + "\x7f\x7f\r"}, "ab"},
    {"EscapeAndTabArePartOfIt", {"a\x1b", "\tb\r"}, "a\x1b\tb"},
    {"StopsAt255Codes", {std::string(260, 'a') + "\r"}, std::string(255, 'a')},
};

class MaskedPasswordTest : public ::testing::TestWithParam<MaskedCase> {
  protected:
    // Types the pieces and reads away the redraws meanwhile, so that the console never waits for
    // a full pipe.
    test::TypingClock clock{[this] { over.drain(); }};
    test::PipeConsole over{-1, clock};
};

TEST_P(MaskedPasswordTest, KeepsEveryCodeButBackspaceAndEnter) {
    const MaskedCase& c = GetParam();
    clock.type(over.pipes(), c.pieces);
    SecretBuffer target;
    target.assign("left from before");
    readMaskedPassword(over.console(), target, 10, 11);
    EXPECT_EQ(target.view(), c.codes);
}

INSTANTIATE_TEST_SUITE_P(Keys, MaskedPasswordTest, ::testing::ValuesIn(MaskedCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillmar
