// A password line becomes the bytes the menu program stores for the same typed characters.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "cli/failures.h"
#include "cli/interruption.h"
#include "cli/password_input.h"

namespace quillmar::cli {
namespace {

std::string converted(std::string_view line) {
    SecretBuffer typed;
    typed.assign(line);
    return std::string(passwordOfLine(typed).view());
}

TEST(PasswordLine, CharactersBecomeTheMenusBytes) {
    EXPECT_EQ(converted("pass word\t\x1b"), "pass word\t\x1b");
    EXPECT_EQ(converted("\xc3\xa9t\xc3\xa9"), "\x82t\x82");  // é in the PC set: one byte
    EXPECT_EQ(converted("\xe2\x82\xac"), "\xe2\x82\xac");    // € is not: its UTF-8 bytes
    EXPECT_EQ(converted("\xff\xe9z"), "\xff\xe9z");          // not UTF-8: as they are
    EXPECT_EQ(converted(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Ctrl-C typed as the prompt shows comes before the read that waits for the line: the read must
// not wait on for input that never comes.
TEST(PasswordLine, ASignalJustBeforeTheReadEndsIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Interruption interruption;
    std::raise(SIGINT);
    const PasswordOrigin nothingTyped{PasswordOrigin::Kind::Descriptor, fds[0], {}};
    EXPECT_THROW(readPassword(nothingTyped, false, interruption), Interrupted);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace quillmar::cli
