/*
 * Checks how images reach the outer terminal when the program runs inside tmux. Sequences are
 * wrapped with their escapes doubled, and tmux's reply about the pane becomes the cell origin at
 * which images are placed. The last test joins both: it runs a pixel display with a given origin
 * over pipes, then splits the captured bytes into wrapped and unwrapped ones and checks each
 * share.
 */
#include "display/tmux_passthrough.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "display/terminal_pixels_display.h"
#include "display/terminal_screen.h"
#include "picture/graphics_constants.h"
#include "tests/support/pipe_console.h"

namespace quillmar {
namespace {

TEST(TmuxPassthrough, WrapsWithEveryEscapeDoubled) {
    EXPECT_EQ(tmuxPassthrough("\x1b[c"), "\x1bPtmux;\x1b\x1b[c\x1b\\");
    EXPECT_EQ(tmuxPassthrough("\x1bPq#0!5~\x1b\\"), "\x1bPtmux;\x1b\x1bPq#0!5~\x1b\x1b\\\x1b\\");
}

TEST(TmuxPassthrough, ThePaneOriginCountsAStatusLineOnTop) {
    struct Case {
        const char* reply;
        std::optional<CellOrigin> origin;
    };
    // Cells count from 1: "81 0 2 top" gives column 81 + 1 = 82 and row 0 + 2 + 1 = 3, where "on"
    // counts as one status line and "off" as none. A status line at the bottom adds nothing, and a
    // negative, missing or non-numeric field gives no origin.
    const std::vector<Case> cases = {
        {"0 0 on bottom\n", CellOrigin{1, 1}}, {"0 0 on top\n", CellOrigin{1, 2}},
        {"81 0 2 top\n", CellOrigin{82, 3}},   {"10 5 off top", CellOrigin{11, 6}},
        {"0 12 3 bottom", CellOrigin{1, 13}},  {"", std::nullopt},
        {"x 0 on top", std::nullopt},          {"1 2 on", std::nullopt},
        {"-1 0 on top", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paneOriginFrom(c.reply), c.origin) << c.reply;
    }
}

// Inside tmux every image goes through the passthrough, placed in the outer terminal's cells;
// what is meant for the pane itself (the black screen) is not wrapped.
TEST(TmuxPassthrough, ImagesGoToTheOuterTerminalAtThePane) {
    for (const PixelProtocol protocol : {PixelProtocol::Sixel, PixelProtocol::Kitty}) {
        test::PipeConsole pipes;
        TerminalGeometry terminal;
        terminal.cellWidth = 8;
        terminal.cellHeight = 16;
        terminal.sixel = protocol == PixelProtocol::Sixel;
        terminal.kitty = !terminal.sixel;
        TerminalPixelsDisplay display(pipes.console(), protocol, terminal, CellOrigin{31, 2});
        ASSERT_EQ(display.start(), 0);
        const OperationScene scene;
        const std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
        display.show({scene, {ScreenWidth, ScreenHeight, screen}});
        display.stop();

        std::string out;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = read(pipes.pipes().screenRead, buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        }
        // Outside the wrappers only the pane's own bytes.
        std::string pane;
        std::vector<std::string> wrapped;
        for (std::size_t at = 0; at < out.size();) {
            if (out.compare(at, 7, "\x1bPtmux;") == 0) {
                std::size_t end = at + 7;
                // Inside, an escape is doubled; a single one starts the end.
                while (end + 1 < out.size() && !(out[end] == '\x1b' && out[end + 1] != '\x1b')) {
                    // Stepping over a pair at once keeps its second escape from being read,
                    // together with a following backslash, as the end.
                    end += out[end] == '\x1b' ? 2 : 1;
                }
                wrapped.push_back(out.substr(at + 7, end - at - 7));
                at = end + 2;
            } else {
                pane += out[at++];
            }
        }
        ASSERT_FALSE(wrapped.empty());
        // The origin holds column 31 and row 2, while the cursor sequence takes the row first,
        // hence 2;31H.
        EXPECT_EQ(wrapped.front().rfind("\x1b\x1b[2;31H\x1b\x1b", 0), 0u)
            << "placed at the pane's top-left in the outer terminal";
        EXPECT_NE(pane.find(BlackTerminal), std::string::npos);
        EXPECT_EQ(pane.find("\x1bP"), std::string::npos) << "no image in the pane itself";
        EXPECT_EQ(pane.find("\x1b_G"), std::string::npos) << "no image in the pane itself";
    }
}

}  // namespace
}  // namespace quillmar
