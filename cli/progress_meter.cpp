#include "cli/progress_meter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quillmar::cli {

namespace {

constexpr auto FirstDrawAfter = std::chrono::milliseconds(500);
constexpr auto RedrawEvery = std::chrono::milliseconds(100);
constexpr int DefaultWidth = 80;

std::string bytesText(std::uint64_t bytes) {
    static constexpr const char* Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(Units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
    }
    return text;
}

// Figures in fields of fixed width, so that the line keeps its width from one redraw to the next
// and its bar does not jump.
constexpr int BytesWidth = 10;    // "1023.9 KiB"
constexpr int DurationWidth = 8;  // "98:59:59"

std::string padded(const std::string& text, int width) {
    const auto w = static_cast<std::size_t>(width);
    return text.size() >= w ? text : std::string(w - text.size(), ' ') + text;
}

std::string durationText(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

int terminalWidth(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return DefaultWidth;
}

}  // namespace

std::string progressLine(const ProgressFigures& f, int width) {
    const double rate = f.seconds > 0 ? static_cast<double>(f.done) / f.seconds : 0;
    std::string figures = padded(bytesText(f.done), BytesWidth);
    std::string share;
    std::string left;
    double fraction = 0;
    if (f.total) {
        figures += " / " + bytesText(*f.total);
        fraction = *f.total > 0
                       ? std::min(1.0, static_cast<double>(f.done) / static_cast<double>(*f.total))
                       : 1.0;
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
        share = percent;
        // Beyond 99 hours the figure says nothing and would widen the line.
        constexpr double MaxShownSeconds = 99 * 3600.0;
        const bool known = rate > 0 && *f.total >= f.done &&
                           static_cast<double>(*f.total - f.done) / rate < MaxShownSeconds;
        left = padded(known ? durationText(static_cast<double>(*f.total - f.done) / rate) : "-:--",
                      DurationWidth) +
               " left";
    }
    const std::string speed =
        padded(bytesText(static_cast<std::uint64_t>(rate)), BytesWidth) + "/s";
    std::string tail = "  " + figures + "  " + speed;
    if (!left.empty()) {
        tail += "  " + left;
    }

    std::string name = f.name;
    std::string bar;
    if (f.total) {
        // Whatever room the name and figures leave, up to 30 cells; none below 10.
        const int room = width - 1 - static_cast<int>(name.size() + tail.size() + share.size()) - 4;
        const int cells = std::min(room, 30);
        if (cells >= 10) {
            const int filled = static_cast<int>(fraction * cells);
            bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                  std::string(static_cast<std::size_t>(cells - filled), '-') + "] " + share;
        } else {
            bar = " " + share;
        }
    }
    std::string line = name + bar + tail;
    const auto limit = static_cast<std::size_t>(std::max(width - 1, 0));
    if (line.size() > limit) {
        // The figures matter more than the whole name: keep the name's end.
        const std::size_t over = line.size() - limit;
        if (over + 3 < name.size()) {
            name = "..." + name.substr(over + 3);
            line = name + bar + tail;
        }
        if (line.size() > limit) {
            line.resize(limit);
        }
    }
    return line;
}

ProgressMeter::ProgressMeter(int fd, bool enabled, std::string name,
                             std::optional<std::uint64_t> total,
                             const process::MonotonicClock& clock)
    : fd_(fd),
      shown_(enabled && ::isatty(fd) == 1),
      figures_{std::move(name), 0, total, 0},
      clock_(clock),
      startMs_(clock.nowMs()),
      nextDrawMs_(startMs_ + FirstDrawAfter.count()) {}

ProgressMeter::~ProgressMeter() {
    erase();
}

void ProgressMeter::update() {
    const std::int64_t now = clock_.nowMs();
    if (now < nextDrawMs_) {
        return;
    }
    nextDrawMs_ = now + RedrawEvery.count();
    figures_.done = done_;
    figures_.seconds = static_cast<double>(now - startMs_) / 1000.0;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "\r" + std::string.
    std::string line = "\r";
    line += progressLine(figures_, terminalWidth(fd_));
    line += "\x1b[K";
    drawn_ = ::write(fd_, line.data(), line.size()) >= 0 || drawn_;
}

void ProgressMeter::erase() {
    if (drawn_) {
        static constexpr char clear[] = "\r\x1b[K";
        [[maybe_unused]] const auto ignored = ::write(fd_, clear, sizeof clear - 1);
        drawn_ = false;
    }
}

}  // namespace quillmar::cli
