// A frame made for the terminal's size before a resize is never drawn after it: the picture
// would run past the new bottom and scroll the terminal (through tmux, its status line too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "display/cell_display.h"
#include "display/terminal_pixels_display.h"
#include "picture/graphics_constants.h"
#include "terminal/console.h"
#include "tests/support/sixel_decoder.h"
#include "tests/support/terminal_harness.h"

namespace quillmar {
namespace {

constexpr int CellWidth = 10;
constexpr int CellHeight = 20;
constexpr int RowsAfter = 12;

// In the child, on the harness's terminal: a frame shown, then the terminal made smaller, its
// SIGWINCH caught but not yet acted on when the next frame is shown; then the console acts.
template <class MakeDisplay>
void showAcrossAResize(int fd, MakeDisplay makeDisplay) {
    Console console(fd, fd);
    console.selectTextMode();
    auto display = makeDisplay(console);
    OperationScene scene;
    const std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
    const ScreenFrame frame{scene, {ScreenWidth, ScreenHeight, screen}};
    bool shown = false;
    console.setDisplayHooks([&] { display->redraw(frame); }, [&] { display->stop(); });
    if (display->start() == 0) {
        display->show(frame);
        console.writeTerminal("<resized>");
        winsize smaller{};
        smaller.ws_col = 80;
        smaller.ws_row = RowsAfter;
        smaller.ws_xpixel = 80 * CellWidth;
        smaller.ws_ypixel = RowsAfter * CellHeight;
        ::ioctl(fd, TIOCSWINSZ, &smaller);
        ::raise(SIGWINCH);
        scene.text(SceneStage::InitializingKey) = "Initializing key.";  // a frame that differs
        display->show(frame);
        console.writeTerminal("<acted>");
        console.serviceBreak();
        shown = true;
    }
    console.leave();
    ::_exit(shown ? 0 : 1);
}

test::TerminalOptions sixelTerminal() {
    test::TerminalOptions options;
    options.pixelWidth = 80 * CellWidth;
    options.pixelHeight = 25 * CellHeight;
    return options;
}

TEST(ResizedPicture, AFrameForTheOldSizeIsGivenUpAndTheRedrawFitsTheNewOne) {
    test::TerminalHarness terminal(sixelTerminal());
    ASSERT_TRUE(terminal.startFunction([](int fd) {
        showAcrossAResize(fd, [](Console& console) {
            TerminalGeometry geometry;
            geometry.sixel = true;
            return std::make_unique<TerminalPixelsDisplay>(console, PixelProtocol::Sixel, geometry);
        });
    }));
    ASSERT_EQ(terminal.waitForExit(), 0);
    const std::string& out = terminal.rawOutput();
    const std::size_t resized = out.find("<resized>");
    const std::size_t acted = out.find("<acted>");
    ASSERT_NE(acted, std::string::npos);
    EXPECT_EQ(out.find("\x1bP", resized), out.find("\x1bP", acted))
        << "no image between the resize and acting on it";
    SixelImage redrawn;
    ASSERT_TRUE(decodeSixel(out.substr(acted), redrawn));
    EXPECT_LE(redrawn.height, (RowsAfter - 1) * CellHeight);
}

TEST(ResizedPicture, CellsForTheOldSizeAreGivenUpToo) {
    test::TerminalHarness terminal(sixelTerminal());
    ASSERT_TRUE(terminal.startFunction([](int fd) {
        showAcrossAResize(fd, [](Console& console) {
            return std::make_unique<CellDisplay>(console, CellSymbolSet::unicode());
        });
    }));
    ASSERT_EQ(terminal.waitForExit(), 0);
    const std::string& out = terminal.rawOutput();
    const std::size_t resized = out.find("<resized>");
    const std::size_t acted = out.find("<acted>");
    ASSERT_NE(acted, std::string::npos);
    EXPECT_EQ(out.substr(resized + 9, acted - resized - 9), "")
        << "nothing drawn between the resize and acting on it";
}

}  // namespace
}  // namespace quillmar
