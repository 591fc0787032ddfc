// The terminal's own cursor shape: asked when the console starts, given back at its end.
#include "terminal/cursor_shape.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "terminal/console.h"
#include "tests/support/terminal_harness.h"

namespace quillmar {
namespace {

TEST(CursorShape, OnlyAValidReportOfTheCursorStyleNamesAShape) {
    struct Case {
        const char* replies;
        std::optional<int> shape;
    };
    const Case cases[] = {
        {"\x1bP1$r2 q\x1b\\\x1b[?1;2c", 2},         // xterm's steady block
        {"\x1b[?64;4c\x1bP1$r6 q\x1b\\", 6},        // after other replies
        {"\x1bP1$r q\x1b\\", 0},                    // no number: the terminal's default
        {"\x1bP0$r\x1b\\\x1b[?1;2c", {}},           // the request not understood
        {"\x1bP1$r0;1m\x1b\\", {}},                 // a report of something else
        {"\x1bP1$r7 q\x1b\\", {}},                  // no such shape
        {"\x1bP1$r123456789 q\x1b\\", {}},          // nor this
        {"\x1bP1$r2 q", {}},                        // cut short
        {"\x1bP1$rx q\x1b\\\x1bP1$r4 q\x1b\\", 4},  // the first valid one
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursorShapeFrom(c.replies), c.shape)
            << "replies of " << std::string(c.replies).size() << " bytes";
    }
}

// A console on a terminal that answers with its shape gives that shape back; one that does not
// answer gets the terminal's default. The question goes before the PC's cursor is set.
TEST(CursorShape, TheWayOutGivesTheTerminalItsOwnShapeBack) {
    for (const std::optional<int> before : {std::optional<int>(2), std::optional<int>(4),
                                            std::optional<int>(0), std::optional<int>()}) {
        test::TerminalHarness terminal(test::TerminalOptions{.cursorShape = before});
        ASSERT_TRUE(terminal.startFunction([](int fd) {
            {
                Console console(fd, fd);
                console.selectTextMode();
                console.writeText("ready");
                console.leave();
            }
            ::_exit(0);
        }));
        EXPECT_EQ(terminal.waitForExit(), 0);
        EXPECT_EQ(terminal.cursorStyle(), before.value_or(0));
        const std::string& out = terminal.rawOutput();
        EXPECT_LT(out.find("\x1bP$q q\x1b\\"), out.find("\x1b[3 q"));
    }
}

}  // namespace
}  // namespace quillmar
