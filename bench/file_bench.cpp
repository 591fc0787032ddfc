// Throughput and peak memory of whole file operations on a large file, text-only presenter.
// The operation's fixed 1000 ms pause after "Finished." is taken out of the time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "menu/file_operation.h"
#include "menu/text_presenter.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// 256 MiB, or 268435456 bytes: a whole number of the 1 MiB blocks that benchDir() writes, so its
// loop stops at exactly this size after 256 writes.
constexpr std::size_t FileBytes = std::size_t{256} << 20;

int drainFd = -1;

// The console the operations report on, its output read away after each run.
Console& quietConsole() {
    // The Console is allocated and never deleted, so the reference stays valid until the process
    // ends. The write end in[1] also stays open, so a read of the keys finds no end of file.
    static Console& console = [] {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            std::abort();
        }
        // Without this the read loop in runOnce() would block on the emptied pipe instead of
        // ending with -1.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        drainFd = out[0];
        return std::ref(*new Console(in[0], out[1]));
    }();
    return console;
}

fs::path benchDir() {
    static const fs::path dir = [] {
        // The process id keeps two runs at the same time out of each other's files.
        auto d = fs::temp_directory_path() / ("quillmar-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        std::ofstream f(d / "plain", std::ios::binary);
        std::vector<char> block(1 << 20);
        // A fixed seed gives every run the same input. The top byte of the state is used because
        // the low bits of such a generator repeat after short periods.
        std::uint32_t x = 1;
        for (std::size_t written = 0; written < FileBytes; written += block.size()) {
            for (auto& c : block) {
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return d;
    }();
    return dir;
}

void runOnce(Direction direction, const fs::path& from, const fs::path& to) {
    OperationRequest r;
    r.password.assign("benchmark");
    if (!r.inputFile.open(from.string()) ||
        !r.outputFile.open(to.string(), 0644, UnfinishedNewOutput::Remove)) {
        std::abort();
    }
    Console& console = quietConsole();
    TextPresenter presenter(console);
    runFileOperation(console, direction, r, presenter);
    char buffer[4096];
    while (read(drainFd, buffer, sizeof buffer) > 0) {
    }
}

void fileOperation(benchmark::State& state, Direction direction) {
    quietConsole();
    const fs::path dir = benchDir();
    // Decryption needs a container to read. The encrypt benchmark leaves one behind, but with only
    // decryption selected it is made here, outside the timed loop.
    if (direction == Direction::Decrypt && !fs::exists(dir / "sealed")) {
        runOnce(Direction::Encrypt, dir / "plain", dir / "sealed");
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (direction == Direction::Encrypt) {
            runOnce(direction, dir / "plain", dir / "sealed");
        } else {
            runOnce(direction, dir / "sealed", dir / "again");
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // With the 1000 ms pause, 3.5 s on the clock is reported as 2.5 s.
        state.SetIterationTime(took.count() - FinishedPauseMs / 1000.0);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 51200 becomes 50 MiB. It is the peak of the whole process
    // so far, so a later benchmark's figure includes the earlier ones.
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileBytes));
}

// UseManualTime() makes the library take the time from SetIterationTime() instead of its own
// clock.
BENCHMARK_CAPTURE(fileOperation, encrypt_256MiB, Direction::Encrypt)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fileOperation, decrypt_256MiB, Direction::Decrypt)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmar

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(quillmar::benchDir());
}
