#include "display/cell_display.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "display/terminal_geometry.h"
#include "display/terminal_screen.h"
#include "terminal/console.h"

namespace quillmar {

CellDisplay::CellDisplay(Console& console, CellSymbolSet symbols)
    : console_(console), symbols_(std::move(symbols)) {}

void CellDisplay::measure() {
    TerminalGeometry terminal;
    takeWindowSize(terminal, console_.terminalSize());
    area_.terminalColumns = terminal.columns;
    area_.terminalRows = terminal.rows;
    area_.columns = CellLayoutColumns;
    area_.rows = cellLayoutRows(terminal.rows, symbols_);
    // Positions count from 1 and the spare width is halved, rounding down: 9 spare columns give
    // left 5. A terminal narrower than the layout gives 1.
    area_.left = 1 + std::max(0, (terminal.columns - area_.columns) / 2);
    area_.top = 1 + std::max(0, (terminal.rows - area_.rows) / 2);
    shown_.clear();
    pen_ = {};
}

int CellDisplay::start() {
    measure();
    // Nothing is written yet: the clearing waits in frame_ until show sends it.
    frame_ = BlackTerminal;
    return 0;
}

void CellDisplay::show(const ScreenFrame& frame) {
    renderCells(frame.scene, area_.rows, symbols_, rendition_);
    next_.resize(rendition_.cells.size());
    std::transform(rendition_.cells.begin(), rendition_.cells.end(), next_.begin(),
                   [](const Cell& cell) {
                       return TerminalCell{cell.symbol, cell.foreground, cell.background};
                   });
    // Cells placed for the size before a resize would land on the wrong rows: the redraw that
    // the resize brings shows this frame at the new size instead.
    if (console_.resizePending()) {
        return;
    }
    drawCellChanges(next_, shown_, area_, console_.outputCharset(), pen_, frame_);
    if (!frame_.empty()) {
        console_.writeTerminal(frame_);
        frame_.clear();
    }
    std::swap(shown_, next_);
}

void CellDisplay::redraw(const ScreenFrame& frame) {
    measure();
    frame_ = BlackTerminal;
    show(frame);
}

void CellDisplay::stop() {
    console_.writeTerminal(TerminalAfterPicture);
    shown_.clear();
    frame_ = {};
}

namespace {

// The Unicode symbols of the font loaded on this virtual console; none where fd is not one.
std::vector<char32_t> consoleFontSymbols(int fd) {
    std::vector<unipair> pairs(512);
    unimapdesc map{};
    for (int attempt = 0; attempt < 4; ++attempt) {
        map.entry_ct = static_cast<unsigned short>(pairs.size());
        map.entries = pairs.data();
        if (ioctl(fd, GIO_UNIMAP, &map) == 0) {
            std::vector<char32_t> symbols;
            for (unsigned short i = 0; i < map.entry_ct; ++i) {
                symbols.push_back(pairs[i].unicode);
            }
            return symbols;
        }
        // A font with 700 pairs fails the first try with ENOMEM and entry_ct set to 700; the
        // second try has room. A count that is no larger than the vector would only fail again, so
        // the search ends.
        if (errno != ENOMEM || map.entry_ct <= pairs.size()) {
            return {};
        }
        pairs.resize(map.entry_ct);  // the kernel says how many there are
    }
    return {};
}

}  // namespace

CellSymbolSet cellSymbolsFor(const char* terminalName, int fd, const OutputCharset& charset) {
    CellSymbolSet symbols;
    if (const std::vector<char32_t> font = consoleFontSymbols(fd); !font.empty()) {
        symbols = CellSymbolSet::only(font);
    } else {
        // A string_view must not be built from a null pointer. An unset name matches neither test
        // and gets the Unicode set.
        const std::string_view name = terminalName == nullptr ? "" : terminalName;
        symbols = name == "linux" || name.starts_with("linux-")
                      ? CellSymbolSet::debianConsoleFonts()
                      : CellSymbolSet::unicode();
    }
    if (charset.isUtf8()) {
        return symbols;
    }
    // Outside UTF-8 only what the locale's character set writes as itself: the rendition then
    // chooses its other symbols, as it does for a console font that lacks some.
    return symbols.limitedTo([charset](char32_t symbol) { return charset.has(symbol); });
}

}  // namespace quillmar
