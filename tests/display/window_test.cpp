// The window, read back from SDL, and where it is chosen. Every case runs in a process of its
// own (death test style "threadsafe" starts the program anew for each), so SDL's video is
// started once per process.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "display/cell_display.h"
#include "display/display_choice.h"
#include "display/sdl_library.h"
#include "display/window_display.h"
#include "picture/graphics_constants.h"
#include "picture/palette.h"
#include "terminal/console.h"
#include "tests/support/pipe_console.h"
#include "tests/support/sdl_child_check.h"

namespace quillmar {
namespace {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The console writes to standard error here, where the death test reads it.
struct ConsoleOnStandardError : test::PipeConsole {
    ConsoleOnStandardError() : PipeConsole(STDERR_FILENO) {}
};

// The screen with a white line around its edges, a blue bar column and a red top-left pixel.
std::vector<std::uint8_t> testScreen() {
    std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
    for (int x = 0; x < ScreenWidth; ++x) {
        screen[static_cast<std::size_t>(x)] = 15;
        screen[static_cast<std::size_t>(479 * ScreenWidth + x)] = 15;
    }
    for (int y = 0; y < ScreenHeight; ++y) {
        screen[static_cast<std::size_t>(y * ScreenWidth)] = 15;
        screen[static_cast<std::size_t>(y * ScreenWidth + 639)] = 15;
        screen[static_cast<std::size_t>(y * ScreenWidth + 161)] = 1;
    }
    screen[static_cast<std::size_t>(2 * ScreenWidth + 2)] = 4;
    return screen;
}

struct Size {
    int width, height;
};

// At every size the whole screen is shown, as large as the window holds with its shape kept,
// black bars around it.
void checkWindowAtSize(Size size) {
    ConsoleOnStandardError on;
    WindowDisplay display(on.console(), std::make_unique<SdlVideo>());
    CHILD_CHECK(display.start() == 0);
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> shown;
    const std::vector<std::uint8_t> screen = testScreen();
    // SDL is used on the video's own thread.
    CHILD_CHECK(display.video().run([&](const SdlFunctions&) {
        if (const char* expected = std::getenv("EXPECTED_VIDEO_DRIVER")) {
            CHILD_CHECK(std::string(SDL_GetCurrentVideoDriver()) == expected);
        }
        SDL_SetWindowSize(display.window(), size.width, size.height);
        for (int i = 0; i < 200; ++i) {  // the desktop resizes the window in its own time
            SDL_PumpEvents();
            SDL_GetRendererOutputSize(display.renderer(), &width, &height);
            if (width == size.width && height == size.height) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }));
    std::fprintf(stderr, "window %dx%d\n", width, height);
    CHILD_CHECK(width == size.width && height == size.height);

    display.drawFrame(screen.data());
    shown.resize(static_cast<std::size_t>(width * height));
    CHILD_CHECK(display.video().run([&](const SdlFunctions&) {
        CHILD_CHECK(SDL_RenderReadPixels(display.renderer(), nullptr, SDL_PIXELFORMAT_ARGB8888,
                                         shown.data(), width * 4) == 0);
    }));
    auto at = [&](int x, int y) {
        return shown[static_cast<std::size_t>(y * width + x)] | 0xff000000u;
    };
    const bool wide = width * 3 > height * 4;  // black bars left and right
    const int pictureWidth = wide ? height * 4 / 3 : width;
    const int pictureHeight = wide ? height : width * 3 / 4;
    const int left = (width - pictureWidth) / 2;
    const int top = (height - pictureHeight) / 2;
    const int right = left + pictureWidth - 1;
    const int bottom = top + pictureHeight - 1;
    const std::uint32_t white = paletteArgb(15);
    const std::uint32_t black = paletteArgb(0);
    // Nothing cropped: the edges of the screen are the edges of the picture.
    for (const auto& [x, y] : {std::pair{left, top}, std::pair{right, top}, std::pair{left, bottom},
                               std::pair{right, bottom}, std::pair{(left + right) / 2, top},
                               std::pair{left, (top + bottom) / 2}}) {
        CHILD_CHECK(at(x, y) == white);
    }
    CHILD_CHECK(at((left + right) / 2, (top + bottom) / 2) == black);
    if (left > 0) {
        CHILD_CHECK(at(left - 1, top) == black && at(right + 1, bottom) == black);
    }
    if (top > 0) {
        CHILD_CHECK(at(left, top - 1) == black && at(right, bottom + 1) == black);
    }
    // The one-pixel bar column stays, in the palette's blue.
    int blue = 0;
    for (int x = left; x <= right; ++x) {
        blue += at(x, (top + bottom) / 2) == paletteArgb(1);
    }
    CHILD_CHECK(blue >= 1 && blue <= (pictureWidth + 639) / 640);
    if (pictureWidth == ScreenWidth) {
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                CHILD_CHECK(at(left + x, top + y) ==
                            paletteArgb(screen[static_cast<std::size_t>(y * ScreenWidth + x)]));
            }
        }
    }
    display.presentFrame();
    display.stop();
}

TEST_F(WindowTest, TheScreenFillsTheWindowWithItsShapeKept) {
    // SDL's invisible driver does not follow a window that grows beyond its first size (the
    // frame it reads back is off by a pixel); the larger sizes are for a real X server.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool grows = driver == nullptr || std::string_view(driver) != "offscreen";
    for (const Size size : {Size{640, 480}, Size{320, 200}, Size{1000, 700}, Size{1500, 600}}) {
        if (size.width > ScreenWidth && !grows) {
            continue;
        }
        EXPECT_EXIT(
            {
                checkWindowAtSize(size);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << size.width << "x" << size.height;
    }
}

// Chosen where there is a desktop and SDL can be loaded, and closed by stop. Without SDL the
// choice goes on to the character cells.
TEST_F(WindowTest, IsChosenWithADesktopWhereSdlLoads) {
    for (const char* library : {static_cast<const char*>(nullptr), "libSDL2-absent.so.0"}) {
        const bool absent = library != nullptr;
        EXPECT_EXIT(
            {
                ConsoleOnStandardError on;
                const std::unique_ptr<Display> display =
                    chooseDisplayWithSdlFrom(on.console(), library);
                auto* window = dynamic_cast<WindowDisplay*>(display.get());
                std::fprintf(stderr, "in a window %d, in cells %d\n", window != nullptr,
                             dynamic_cast<CellDisplay*>(display.get()) != nullptr);
                if (window != nullptr) {
                    CHILD_CHECK(window->start() == 0 && window->window() != nullptr);
                    window->stop();
                    CHILD_CHECK(window->window() == nullptr);
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            absent ? "in a window 0, in cells 1" : "in a window 1, in cells 0")
            << (absent ? "without SDL" : "with SDL");
    }
}

}  // namespace
}  // namespace quillmar
