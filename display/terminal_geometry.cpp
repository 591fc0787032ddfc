#include "display/terminal_geometry.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "picture/graphics_constants.h"

namespace quillmar {
namespace {

std::vector<int> numbers(std::string_view parameters) {
    std::vector<int> result;
    std::size_t start = 0;
    while (start <= parameters.size()) {
        std::size_t end = parameters.find(';', start);
        if (end == std::string_view::npos) {
            end = parameters.size();
        }
        int value = 0;
        std::from_chars(parameters.data() + start, parameters.data() + end, value);
        result.push_back(value);
        start = end + 1;
    }
    return result;
}

void readControlSequence(std::string_view parameters, char final, TerminalGeometry& terminal) {
    if (final == 'c' && !parameters.empty() && parameters.front() == '?') {
        // The first number is the terminal's class, the others its features; 4 is sixel.
        const std::vector<int> attributes = numbers(parameters.substr(1));
        terminal.sixel = std::find(attributes.begin() + 1, attributes.end(), 4) != attributes.end();
    } else if (final == 't') {
        const std::vector<int> report = numbers(parameters);
        if (report.size() == 3 && report[1] > 0 && report[2] > 0) {
            if (report[0] == 4) {
                terminal.pixelHeight = report[1];
                terminal.pixelWidth = report[2];
            } else if (report[0] == 6) {
                terminal.cellHeight = report[1];
                terminal.cellWidth = report[2];
            }
        }
    }
}

}  // namespace

void readTerminalReplies(std::string_view replies, TerminalGeometry& terminal) {
    std::size_t at = 0;
    while ((at = replies.find('\x1b', at)) != std::string_view::npos && at + 1 < replies.size()) {
        const char kind = replies[at + 1];
        if (kind == '[') {
            std::size_t end = at + 2;
            while (end < replies.size() && (replies[end] < 0x40 || replies[end] > 0x7e)) {
                ++end;
            }
            if (end == replies.size()) {
                return;
            }
            readControlSequence(replies.substr(at + 2, end - at - 2), replies[end], terminal);
            at = end + 1;
        } else if (kind == '_') {
            const std::size_t end = replies.find("\x1b\\", at + 2);
            if (end == std::string_view::npos) {
                return;
            }
            if (replies.substr(at + 2, end - at - 2) == "Gi=31;OK") {
                terminal.kitty = true;
            }
            at = end + 2;
        } else {
            at += 1;
        }
    }
}

void readWindowSize(int fd, TerminalGeometry& terminal) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return;
    }
    terminal.columns = size.ws_col;
    terminal.rows = size.ws_row;
    if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
        terminal.pixelWidth = size.ws_xpixel;
        terminal.pixelHeight = size.ws_ypixel;
    }
}

PictureFit fitPicture(const TerminalGeometry& terminal) {
    int cellWidth = terminal.cellWidth;
    int cellHeight = terminal.cellHeight;
    if ((cellWidth == 0 || cellHeight == 0) && terminal.pixelWidth > 0) {
        cellWidth = terminal.pixelWidth / terminal.columns;
        cellHeight = terminal.pixelHeight / terminal.rows;
    }
    if (cellWidth <= 0 || cellHeight <= 0) {
        return PictureFit{};
    }
    const int areaWidth =
        terminal.pixelWidth > 0 ? terminal.pixelWidth : cellWidth * terminal.columns;
    const int areaHeight =
        (terminal.pixelHeight > 0 ? terminal.pixelHeight : cellHeight * terminal.rows) - cellHeight;
    if (areaWidth <= 0 || areaHeight <= 0) {
        return PictureFit{};
    }

    PictureFit fit;
    const int scale = std::min(areaWidth / ScreenWidth, areaHeight / ScreenHeight);
    if (scale >= 1) {
        fit.width = ScreenWidth * scale;
        fit.height = ScreenHeight * scale;
    } else if (areaWidth * ScreenHeight <= areaHeight * ScreenWidth) {
        fit.width = areaWidth;
        fit.height = std::max(1, areaWidth * ScreenHeight / ScreenWidth);
    } else {
        fit.height = areaHeight;
        fit.width = std::max(1, areaHeight * ScreenWidth / ScreenHeight);
    }
    fit.column = 1 + (areaWidth - fit.width) / 2 / cellWidth;
    fit.row = 1 + (areaHeight - fit.height) / 2 / cellHeight;
    return fit;
}

}  // namespace quillmar
