// A run that loses its window, under an X server of its own. Every case runs in a process of
// its own (a death test), and SDL is started in that process only.
#include <SDL.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "display/sdl_library.h"
#include "display/window_display.h"
#include "files/output_file.h"
#include "menu/failure_policy.h"
#include "menu/graphics_presenter.h"
#include "terminal/console.h"
#include "tests/menu/x_client.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/sdl_child_check.h"

namespace quillmar {
namespace {

// How the window goes away or is asked to: by SDL's events, or by another X client.
enum class Loss { Closed, CtrlC, ClientKilled, WindowDestroyed };

const char* nameOf(Loss loss) {
    switch (loss) {
        case Loss::Closed:
            return "closed";
        case Loss::CtrlC:
            return "Ctrl-C typed into it";
        case Loss::ClientKilled:
            return "its X connection killed (xdotool windowkill)";
        case Loss::WindowDestroyed:
            return "destroyed by another client";
    }
    return "";
}

bool onX11() {
    const char* driver = std::getenv("EXPECTED_VIDEO_DRIVER");
    return driver != nullptr && std::string_view(driver) == "x11";
}

// Does to the window what a user or the desktop would.
void lose(WindowDisplay& window, Loss loss) {
    if (loss == Loss::Closed || loss == Loss::CtrlC) {
        SDL_Event event{};
        if (loss == Loss::Closed) {
            event.type = SDL_WINDOWEVENT;
            event.window.event = SDL_WINDOWEVENT_CLOSE;
        } else {
            event.type = SDL_KEYDOWN;
            event.key.keysym.sym = SDLK_c;
            event.key.keysym.mod = KMOD_LCTRL;
        }
        SDL_PushEvent(&event);
        return;
    }
    unsigned long id = 0;
    CHILD_CHECK(
        window.video().run([&](const SdlFunctions&) { id = test::x11WindowOf(window.window()); }));
    CHILD_CHECK(id != 0);
    CHILD_CHECK(loss == Loss::ClientKilled ? test::killXClientOf(id) : test::destroyXWindow(id));
}

// A run that loses its window ends as Ctrl-C ends it, at every moment: during the animation at
// once, and during the pause after "Finished." when the pause is over. Exit code 255, the
// terminal's modes given back, the unfinished output discarded.
TEST(WindowLoss, EndsTheRunAsABreak) {
    // Forked without a new start, so that the child's terminal and folder are the parent's to
    // look at; SDL is started in the child only.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const Loss loss : {Loss::Closed, Loss::CtrlC, Loss::ClientKilled, Loss::WindowDestroyed}) {
        if ((loss == Loss::ClientKilled || loss == Loss::WindowDestroyed) && !onX11()) {
            continue;
        }
        for (const bool duringPause : {false, true}) {
            int terminal = -1;
            int terminalSide = -1;
            ASSERT_EQ(openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr), 0);
            test::ScratchDirectory folder;
            const std::filesystem::path output = folder / "out";
            test::writeFile(output, "old contents");
            EXPECT_EXIT(
                {
                    // Keys from the terminal, in raw mode while the console lives; the screen
                    // on standard error.
                    Console console(terminalSide, STDERR_FILENO);
                    GraphicsPresenter presenter(console);
                    std::exit(runToEnd(console, [&] {
                        OutputFile replaced;
                        CHILD_CHECK(
                            replaced.open(output.string(), 0600, UnfinishedNewOutput::Remove));
                        presenter.open();
                        auto* window =
                            dynamic_cast<WindowDisplay*>(presenter.surface.display.get());
                        CHILD_CHECK(window != nullptr);
                        presenter.stageInitializingKey();
                        // Joined on every way out: the break may unwind past it.
                        const auto loseSoon = [&] {
                            return std::jthread([&] {
                                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                lose(*window, loss);
                            });
                        };
                        if (duringPause) {
                            presenter.stageFinished();
                            // Asked for only now, so that the loss comes during the pause
                            // however slowly the picture was shown.
                            std::jthread loser = loseSoon();
                            console.pauseMs(1000);
                            loser.join();
                            presenter.close();
                            std::fprintf(stderr, "the window is gone\n");
                            console.writeLine("the menu");  // the session draws its menu
                        } else {
                            loseSoon().join();
                            for (int g = 0; g < 128; ++g) {
                                presenter.beforeGeneration(g, CellGrid{});
                            }
                        }
                        std::fprintf(stderr, "not ended\n");
                    }));
                },
                ::testing::ExitedWithCode(255), duringPause ? "the window is gone" : "")
                << nameOf(loss) << (duringPause ? " during the pause" : " during the animation");
            termios modes{};
            ASSERT_EQ(tcgetattr(terminal, &modes), 0);
            EXPECT_TRUE((modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ICANON) != 0)
                << nameOf(loss) << ": the terminal is left in raw mode";
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                left.push_back(entry.path().filename().string());
            }
            EXPECT_EQ(left, std::vector<std::string>{"out"}) << nameOf(loss);
            EXPECT_EQ(test::readFile(output), test::toBytes("old contents"));
            close(terminalSide);
            close(terminal);
        }
    }
}

}  // namespace
}  // namespace quillmar
