#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/cell_display.h"
#include "display/window_display.h"
#include "menu/failure_policy.h"
#include "menu/graphics_presenter.h"
#include "terminal/console.h"
#include "tests/support/pipe_console.h"
#include "tests/support/test_display.h"

namespace quillmar {
namespace {

// The console writes to standard error here, where the death test reads it. Its input is a pipe
// that stays open: an input at its end would be a break request.
struct ConsoleOnStandardError : test::PipeConsole {
    ConsoleOnStandardError() : PipeConsole(STDERR_FILENO) {}
};

TEST(GraphicsStartFailure, NoMemoryForTheScreenEndsWithTheReasonAPauseAndCodeOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            ConsoleOnStandardError on;
            GraphicsPresenter presenter(on.console(), test::testDisplay(), [](std::size_t) {
                return std::unique_ptr<std::uint8_t[]>{};
            });
            std::exit(runToEnd(on.console(), [&] { presenter.open(); }));
        },
        ::testing::ExitedWithCode(1), "ERROR:GRAPHICS ERROR:Not enough memory to load driver");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(GraphicsStartFailure, AWindowThatCannotStartReportsItsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            ConsoleOnStandardError on;
            GraphicsPresenter presenter(on.console(), [](Console& console) {
                return std::make_unique<WindowDisplay>(console, std::make_unique<SdlVideo>());
            });
            std::exit(runToEnd(on.console(), [&] { presenter.open(); }));
        },
        ::testing::ExitedWithCode(1), "ERROR:GRAPHICS ERROR:Graphics error \\(1\\)");
}

// With no terminal to ask and no desktop, the cells show the picture, and close takes it down.
TEST(GraphicsDisplayChoice, CellsWithoutADesktop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            ConsoleOnStandardError on;
            GraphicsPresenter presenter(on.console());
            presenter.open();
            presenter.stageFinished();
            std::fprintf(stderr, "shown in cells %d\n",
                         dynamic_cast<CellDisplay*>(presenter.surface.display.get()) != nullptr);
            presenter.close();
            std::fprintf(stderr, "taken down %d\n", !presenter.surface.shown);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "shown in cells 1(.|\n)*taken down 1");
}

// Not a virtual console (the kernel tells no font): the terminal's name decides.
TEST(GraphicsDisplayChoice, TheLinuxConsoleGetsItsFontsSymbols) {
    const int notAConsole = -1;
    for (const char* name : {"linux", "linux-16color"}) {
        const CellSymbolSet symbols = cellSymbolsFor(name, notAConsole, OutputCharset{});
        EXPECT_TRUE(symbols.has(U'\u2588') && !symbols.has(U'\u2580')) << name;
    }
    for (const char* name : {"xterm-256color", static_cast<const char*>(nullptr)}) {
        EXPECT_TRUE(cellSymbolsFor(name, notAConsole, OutputCharset{}).has(U'\u2580'));
    }
}

}  // namespace
}  // namespace quillmar
