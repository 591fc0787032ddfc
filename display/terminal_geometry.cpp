#include "display/terminal_geometry.h"

#include <algorithm>
#include <vector>

#include "picture/graphics_constants.h"
#include "picture/screen_layout.h"
#include "terminal/console.h"
#include "terminal/escape_parameters.h"

namespace quillmar {
namespace {

void readControlSequence(std::string_view parameters, char final, TerminalGeometry& terminal) {
    if (final == 'c' && !parameters.empty() && parameters.front() == '?') {
        // The first number is the terminal's class, the others its features; 4 is sixel.
        const std::vector<int> attributes = parameterNumbers(parameters.substr(1));
        // Any reply that names it: a multiplexer's own reply comes beside the outer terminal's.
        terminal.sixel = terminal.sixel ||
                         std::find(attributes.begin() + 1, attributes.end(), 4) != attributes.end();
    } else if (final == 'S' && !parameters.empty() && parameters.front() == '?') {
        // Sixel geometry: item 2, status 0 for success, then width and height.
        const std::vector<int> report = parameterNumbers(parameters.substr(1));
        if (report.size() == 4 && report[0] == 2 && report[1] == 0 && report[2] > 0 &&
            report[3] > 0) {
            terminal.largestGraphicWidth = report[2];
            terminal.largestGraphicHeight = report[3];
        }
    } else if (final == 't') {
        const std::vector<int> report = parameterNumbers(parameters);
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

void takeWindowSize(TerminalGeometry& terminal, const TerminalSize& size) {
    terminal.columns = size.columns;
    terminal.rows = size.rows;
    if (size.pixelWidth > 0 && size.pixelHeight > 0) {
        terminal.pixelWidth = size.pixelWidth;
        terminal.pixelHeight = size.pixelHeight;
    }
}

PictureFit fitPicture(const TerminalGeometry& terminal, bool sixel) {
    int cellWidth = terminal.cellWidth;
    int cellHeight = terminal.cellHeight;
    if ((cellWidth <= 0 || cellHeight <= 0) && terminal.pixelWidth > 0 &&
        terminal.pixelHeight > 0) {
        cellWidth = terminal.pixelWidth / terminal.columns;
        cellHeight = terminal.pixelHeight / terminal.rows;
    }
    // The drawn part, a whole number of bands, fits above the last row of any terminal: with no
    // size known, it is the room there is.
    constexpr int DrawnRows = (layout::DrawnHeight + SixelBand - 1) / SixelBand * SixelBand;
    const bool sized = cellWidth > 0 && cellHeight > 0;
    // The cells' area, not the window's padding; the last row stays free.
    const int areaWidth = sized ? cellWidth * terminal.columns : ScreenWidth;
    const int areaHeight = sized ? cellHeight * (terminal.rows - 1) : DrawnRows;
    int largestWidth = areaWidth;
    int largestHeight = areaHeight;
    if (sixel) {
        const bool told = terminal.largestGraphicWidth > 0 && terminal.largestGraphicHeight > 0;
        largestWidth =
            std::min(largestWidth, told ? terminal.largestGraphicWidth : AssumedLargestGraphic);
        largestHeight =
            std::min(largestHeight, told ? terminal.largestGraphicHeight : AssumedLargestGraphic);
    }
    const int bandHeight = largestHeight / SixelBand * SixelBand;
    if (largestWidth <= 0 || bandHeight <= 0) {
        return PictureFit{ScreenWidth, DrawnRows, DrawnRows, 1, 1};  // a terminal of one row
    }

    PictureFit fit;
    const int scale = std::min(largestWidth / ScreenWidth, bandHeight / layout::DrawnHeight);
    if (scale >= 1) {
        fit.sourceRows = std::min(ScreenHeight, bandHeight / scale);
        fit.width = ScreenWidth * scale;
        fit.height = fit.sourceRows * scale;
    } else {
        // Smaller: by the width, or by the height of the drawn part where that is shorter.
        const double factor =
            std::min(double(largestWidth) / ScreenWidth, double(bandHeight) / layout::DrawnHeight);
        fit.width = std::max(1, static_cast<int>(ScreenWidth * factor));
        fit.height =
            std::min(bandHeight, static_cast<int>(ScreenHeight * factor)) / SixelBand * SixelBand;
        fit.height = std::max(fit.height, SixelBand);
        fit.sourceRows = std::min(ScreenHeight, static_cast<int>(fit.height / factor));
    }
    // Centred across in whole cells, at the top: the drawn part then stands at the same place
    // in every terminal, and the blank rows go below it.
    fit.column = sized ? 1 + std::max(0, areaWidth - fit.width) / 2 / cellWidth : 1;
    fit.row = 1;
    return fit;
}

}  // namespace quillmar
