// What one frame of the graphics screen costs on each display, and the presenter's own work.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/graphics_presenter.h"
#include "display/cell_display.h"
#include "picture/kitty_encoder.h"
#include "picture/picture_scaler.h"
#include "picture/sixel_encoder.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

// Shows nothing and never waits: the presenter's own work alone.
class NoDisplay : public Display {
  public:
    int start() override { return 0; }
    void show(const std::uint8_t*) override {}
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

// A whole frame in character cells: read back from the framebuffer and written in full (the
// terminal itself is not there, so nothing is sent).
void BM_CellsFrame(benchmark::State& state) {
    const std::uint8_t* screen = finishedScreen().surface.pixels.get();
    CellDisplay cells(finishedScreen().surface.console, CellSymbols::Unicode);
    cells.start();
    for (auto _ : state) {
        cells.redraw(screen);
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
