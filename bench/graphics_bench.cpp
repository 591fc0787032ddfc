// What one frame of the graphics screen costs on each display, and the presenter's own work.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "display/cell_display.h"
#include "menu/graphics_presenter.h"
#include "picture/kitty_encoder.h"
#include "picture/picture_scaler.h"
#include "picture/scene_rendering.h"
#include "picture/sixel_encoder.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

// Shows nothing and never waits: the presenter's own work alone.
class NoDisplay : public Display {
  public:
    int start() override { return 0; }
    void show(const ScreenFrame&) override {}
    void stop() override {}
    bool pacedByRefresh() const override { return true; }
};

// The finished screen of an operation, as a terminal frame would carry it.
GraphicsPresenter& finishedScreen() {
    static Console& console = [] {
        // The console a picture is shown over, its output thrown away.
        int keys[2];
        if (pipe(keys) != 0) {
            std::abort();
        }
        return std::ref(*new Console(keys[0], open("/dev/null", O_WRONLY)));
    }();
    static GraphicsPresenter p(console, [](Console&) { return std::make_unique<NoDisplay>(); });
    static const bool drawn = [] {
        p.open();
        p.stageInitializingKey();
        for (int k = 0; k < 128; ++k) {
            p.keyByteDone(k);
        }
        p.stageGeneratingKey();
        CellGrid grid;
        for (int x = 1; x <= 32; ++x) {
            for (int y = 1; y <= 32; ++y) {
                grid.at(x, y) = static_cast<std::uint8_t>((x * 7 + y * 13) % 3 == 0);
            }
        }
        p.initialGrid(grid);
        p.beforeGeneration(0, grid);
        p.stageHeader(Direction::Encrypt);
        p.stageTransform(Direction::Encrypt);
        p.stageFinished();
        return true;
    }();
    (void)drawn;
    return p;
}

void kittyFrame(const std::uint8_t* picture, int width, int height, std::string& out) {
    encodeKitty(picture, width, height, KittyImage::Replace, out);
}

// One frame as a terminal picture: scaled, then encoded.
template <auto encode>
void BM_TerminalFrame(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const std::uint8_t* screen = finishedScreen().surface.pixels.get();
    std::vector<std::uint8_t> picture;
    std::string out;
    for (auto _ : state) {
        out.clear();
        scalePicture(screen, 480, 640 * scale, 480 * scale, picture);
        encode(picture.data(), 640 * scale, 480 * scale, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_TerminalFrame<encodeSixel>)
    ->Name("BM_SixelFrame")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalFrame<kittyFrame>)
    ->Name("BM_KittyFrame")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

// A sixel frame below 1:1, as xterm's 6 x 13 font at 80 x 25 gets it: drawn from the scene at
// its size, or the screen shrunk as before.
void BM_SmallSixelFrame(benchmark::State& state) {
    const GraphicsSurface& surface = finishedScreen().surface;
    const bool fromScene = state.range(0) == 1;
    std::vector<std::uint8_t> picture;
    std::string out;
    for (auto _ : state) {
        out.clear();
        if (fromScene) {
            renderScene(surface.scene, 480, 294, picture);
        } else {
            scalePicture(surface.pixels.get(), 392, 480, 294, picture);
        }
        encodeSixel(picture.data(), 480, 294, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SmallSixelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A whole frame in character cells: set from the scene and written in full (the
// terminal itself is not there, so nothing is sent).
void BM_CellsFrame(benchmark::State& state) {
    const GraphicsSurface& surface = finishedScreen().surface;
    CellDisplay cells(surface.console, CellSymbolSet::unicode());
    cells.start();
    for (auto _ : state) {
        cells.redraw(surface.frame());
    }
    cells.stop();
}
BENCHMARK(BM_CellsFrame)->Unit(benchmark::kMillisecond);

void BM_EvolvingViewRedraw(benchmark::State& state) {
    GraphicsPresenter& presenter = finishedScreen();
    CellGrid grid;
    for (auto _ : state) {
        presenter.beforeGeneration(0, grid);
    }
}
BENCHMARK(BM_EvolvingViewRedraw);

// The file bar's cost per payload byte of a large file.
void BM_FileBarAdvance(benchmark::State& state) {
    GraphicsPresenter& presenter = finishedScreen();
    const std::int32_t total = 1 << 30;
    presenter.beginProgress(total);
    std::int32_t position = 2;
    for (auto _ : state) {
        presenter.advanceTo(position);
        position = position < total ? position + 1 : 2;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileBarAdvance);

}  // namespace
}  // namespace quillmar

BENCHMARK_MAIN();
