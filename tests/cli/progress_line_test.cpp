// The progress line: never wider than the terminal, the figures kept before the name.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/progress_meter.h"

namespace quillmar::cli {
namespace {

// At 80 columns a known size gets its bar beside the name; a long name gives up its start first.
TEST(ProgressLine, KnownSizeShowsBarShareRateAndTimeLeftAtEightyColumns) {
    EXPECT_EQ(progressLine({"big.bin", 512ull << 20, 1024ull << 20, 2.0}, 80),
              "big.bin [#########----------]  50%   512 MiB / 1.0 GiB  256 MiB/s     0:02 left");
    EXPECT_EQ(progressLine({"big-holiday-photos.tar", 3ull << 29, 3ull << 30, 2.0}, 80),
              "...ay-photos.tar [#####-----]  50%   1.5 GiB / 3.0 GiB  768 MiB/s     0:02 left");
    EXPECT_EQ(progressLine({"x", 99ull << 20, (1ull << 30) - 1, 1.0}, 80),
              "x [##-----------------------]   9%  99.0 MiB / 1.0 GiB 99.0 MiB/s     0:09 left");
}

TEST(ProgressLine, APipeShowsBytesAndRateOnly) {
    const std::string line = progressLine({"standard input", 3 << 20, std::nullopt, 1.0}, 80);
    EXPECT_EQ(line, "standard input   3.0 MiB  3.0 MiB/s");
}

// A line that grows or shrinks as its figures change would leave a bar that jumps about.
TEST(ProgressLine, KeepsItsWidthWhateverTheFigures) {
    for (const std::optional<std::uint64_t> total :
         {std::optional<std::uint64_t>(10ull << 30), std::optional<std::uint64_t>()}) {
        const std::size_t width = progressLine({"file", 0, total, 0.0}, 80).size();
        for (const auto& [done, seconds] : std::vector<std::pair<std::uint64_t, double>>{
                 {1, 0.5}, {1023, 1.0}, {1 << 20, 3.0}, {5ull << 30, 7.5}, {10ull << 30, 9000}}) {
            EXPECT_EQ(progressLine({"file", done, total, seconds}, 80).size(), width)
                << progressLine({"file", done, total, seconds}, 80);
        }
    }
}

TEST(ProgressLine, ANarrowTerminalCutsTheNameNotTheFigures) {
    const std::string name(200, 'n');
    for (const int width : {20, 40, 60, 80}) {
        const std::string line = progressLine({name, 1 << 20, 4 << 20, 1.0}, width);
        EXPECT_LE(line.size(), static_cast<std::size_t>(width - 1)) << line;
    }
    const std::string line = progressLine({name, 1 << 20, 4 << 20, 1.0}, 80);
    EXPECT_EQ(line.substr(0, 3), "...");
    EXPECT_NE(line.find("left"), std::string::npos) << line;
}

class HandClock final : public process::MonotonicClock {
  public:
    std::int64_t nowMs() const override { return ms; }
    std::int64_t ms = 1000;
};

// What the terminal got, waiting up to waitMs for the first of it.
std::string received(int master, int waitMs) {
    std::string got;
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, got.empty() ? waitMs : 0) > 0) {
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// The line waits half a second, is redrawn at most every tenth of a second, and is taken down at
// the end; a job that is over sooner shows nothing.
TEST(ProgressMeter, ShowsAfterHalfASecondAtMostTenTimesASecondAndGoes) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    HandClock clock;
    {
        ProgressMeter meter(slave, true, "big.bin", 1000, clock);
        clock.ms += 499;
        meter.advanceTo(100);
        EXPECT_EQ(received(master, 0), "");
        clock.ms += 1;
        meter.advanceTo(200);
        const std::string line = received(master, 2000);
        EXPECT_NE(line.find("big.bin"), std::string::npos) << line;
        EXPECT_NE(line.find(" 20%"), std::string::npos) << line;
        clock.ms += 99;
        meter.advanceTo(300);
        EXPECT_EQ(received(master, 0), "");
        clock.ms += 1;
        meter.advanceTo(400);
        EXPECT_NE(received(master, 2000).find(" 40%"), std::string::npos);
    }
    EXPECT_EQ(received(master, 2000), "\r\x1b[K");
    {
        ProgressMeter quick(slave, true, "small", 10, clock);
        quick.advanceTo(10);
    }
    EXPECT_EQ(received(master, 0), "");
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace quillmar::cli
