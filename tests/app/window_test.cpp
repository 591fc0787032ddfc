/*
 * Checks the SDL window from a drawn frame to its closing. The first test reads the rendered
 * pixels back and compares them with the palette, the second puts a quit event in SDL's queue, and
 * the third takes the way through GraphicsPresenter in a child process, judged by its exit code
 * and what it prints.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/graphics_presenter.h"
#include "display/sdl_window.h"
#include "picture/graphics_constants.h"
#include "picture/palette.h"
#include "terminal/console.h"
#include "tests/support/pipe_console.h"

namespace quillmar {
namespace {

TEST(Window, ShowsTheFramebufferInThePaletteColours) {
    SdlWindow window;
    ASSERT_TRUE(startWindowVideo(window)) << SDL_GetError();
    ASSERT_EQ(openWindow(window), 0) << SDL_GetError();
    // The driver is checked only where the environment names one.
    if (const char* expected = std::getenv("EXPECTED_VIDEO_DRIVER")) {
        EXPECT_STREQ(SDL_GetCurrentVideoDriver(), expected);
    }

    // A lopsided picture: a run of 128 pixels in row 6, one column and one corner in different
    // colours, so a shifted or mirrored frame does not match.
    std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
    for (int x = 161; x <= 288; ++x) {
        screen[static_cast<std::size_t>(6 * ScreenWidth + x)] = 1;
    }
    for (int y = 0; y < ScreenHeight; ++y) {
        screen[static_cast<std::size_t>(y * ScreenWidth + 639)] = 15;
    }
    screen[0] = 4;

    drawWindowFrame(window, screen.data());
    int width = 0;
    int height = 0;
    ASSERT_EQ(SDL_GetRendererOutputSize(window.renderer, &width, &height), 0);
    // The largest whole scale that fits both ways, with the spare space split evenly: 100 spare
    // columns put the picture's left edge at 50.
    const int scale = std::min(width / ScreenWidth, height / ScreenHeight);
    ASSERT_GE(scale, 1);
    const int left = (width - ScreenWidth * scale) / 2;
    const int top = (height - ScreenHeight * scale) / 2;
    std::vector<std::uint32_t> shown(static_cast<std::size_t>(width * height));
    // Read before the frame is presented, since SDL leaves the back buffer's contents undefined
    // afterwards.
    ASSERT_EQ(SDL_RenderReadPixels(window.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(),
                                   width * 4),
              0)
        << SDL_GetError();
    EXPECT_FALSE(presentWindowFrame(window));

    for (int y = 0; y < ScreenHeight; y += 1) {
        for (int x = 0; x < ScreenWidth; x += 1) {
            const Rgb& colour =
                StandardPalette[screen[static_cast<std::size_t>(y * ScreenWidth + x)]];
            const std::uint32_t expected = 0xff000000u | (std::uint32_t{colour.red} << 16) |
                                           (std::uint32_t{colour.green} << 8) | colour.blue;
            // Samples the top-left pixel of each scaled block: with scale 2, left 10 and top 0,
            // picture pixel (3, 1) is read at column 16, row 2.
            const std::size_t at =
                static_cast<std::size_t>((top + y * scale) * width + left + x * scale);
            // Alpha is forced to opaque, so only the colours count.
            ASSERT_EQ(shown[at] | 0xff000000u, expected) << x << "," << y;
        }
    }
    stopWindowVideo(window);
}

TEST(Window, ClosingTheWindowIsNoticed) {
    SdlWindow window;
    ASSERT_TRUE(startWindowVideo(window));
    ASSERT_EQ(openWindow(window), 0);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    // True reports the close request; the first test expects false from the same call without one.
    EXPECT_TRUE(presentWindowFrame(window));
    stopWindowVideo(window);
}

// The program's own road to the window: chosen where there is a desktop, closed by close.
TEST(Window, IsChosenWithADesktopAndClosedAfterTheOperation) {
    // This style runs the test binary afresh for the child instead of only forking, which matters
    // once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both lines must appear in this order, each ending in 1; the pattern between them lets other
    // output and line ends through.
    EXPECT_EXIT(
        {
            testing::startConsoleOnPipes(nullptr, STDERR_FILENO);
            GraphicsPresenter presenter;
            presenter.open();
            presenter.stageFinished();
            const GraphicsDisplay& display = presenter.surface.display;
            std::fprintf(stderr, "in a window %d\n",
                         display.kind == DisplayKind::Window && display.window.window != nullptr);
            presenter.close();
            std::fprintf(stderr, "closed %d\n", !display.shown && display.window.window == nullptr);
            exitProcess(0);
        },
        ::testing::ExitedWithCode(0), "in a window 1(.|\n)*closed 1");
}

}  // namespace
}  // namespace quillmar
