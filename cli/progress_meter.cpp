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

// Three figures at most, so that a size fits in eight cells: "1.5 GiB", "99.9 MiB", "870 MiB".
std::string bytesText(std::uint64_t bytes) {
    static constexpr const char* Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 1023.5 would round to 1024 of the unit: it is 1.0 of the next.
    while (value >= 1023.5 && unit + 1 < std::size(Units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, value < 99.95 ? "%.1f %s" : "%.0f %s", value, Units[unit]);
    }
    return text;
}

// Figures in fields of fixed width, so that the line keeps its width from one redraw to the next
// and its bar does not jump.
constexpr int BytesWidth = 8;     // "1023 KiB"
constexpr int DurationWidth = 8;  // "98:59:59"
// The bar: at most this many cells, and none rather than fewer than the least. At 80 columns the
// figures and the least bar leave a name 15 cells; below about 72 columns no bar shows.
constexpr int MostBarCells = 30;
constexpr int LeastBarCells = 10;
constexpr int LeastNameBesideBar = 8;

// Pads on the left. A text already wider than the field is returned uncut and widens the line.
std::string padded(const std::string& text, int width) {
    const auto w = static_cast<std::size_t>(width);
    return text.size() >= w ? text : std::string(w - text.size(), ' ') + text;
}

// Rounds to the nearest second before splitting, so 59.6 becomes "1:00" and never "0:60"; 3725
// gives "1:02:05". The caller's 99 hour limit keeps the cast in range.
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

// Asked anew at each redraw, so a resized terminal is followed. A terminal that reports no columns
// counts as 80 wide.
int terminalWidth(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return DefaultWidth;
}

}  // namespace

// The name as it fits in room cells: its end kept, as that is where names differ.
std::string fittedName(const std::string& name, std::size_t room) {
    if (name.size() <= room) {
        return name;
    }
    return room > 3 ? "..." + name.substr(name.size() - (room - 3)) : name.substr(0, room);
}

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
    std::string tail = "  " + figures + " " + speed;
    if (!left.empty()) {
        tail += " " + left;
    }

    const int limit = std::max(width - 1, 0);
    std::string name = f.name;
    std::string bar;
    if (f.total) {
        // The figures first, then a bar of the least width, then the name; what is left widens
        // the bar.
        const int around = static_cast<int>(tail.size() + share.size()) + 4;  // " [", "] "
        const int nameRoom = limit - around - LeastBarCells;
        if (nameRoom >= LeastNameBesideBar) {
            name = fittedName(name, static_cast<std::size_t>(nameRoom));
            const int cells =
                std::min(limit - around - static_cast<int>(name.size()), MostBarCells);
            const int filled = static_cast<int>(fraction * cells);
            bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                  std::string(static_cast<std::size_t>(cells - filled), '-') + "] " + share;
        } else {
            bar = " " + share;
        }
    }
    // The figures matter more than the whole name.
    const int nameRoom = limit - static_cast<int>(bar.size() + tail.size());
    name = fittedName(name, static_cast<std::size_t>(std::max(nameRoom, 0)));
    std::string line = name + bar + tail;
    if (line.size() > static_cast<std::size_t>(limit)) {
        line.resize(static_cast<std::size_t>(limit));
    }
    return line;
}

// Members are initialised in the order the class declares them: clock_ must come before startMs_,
// and startMs_ before nextDrawMs_.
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
