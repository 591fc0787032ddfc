#include "display/cell_display.h"

#include <algorithm>
#include <string_view>

#include "codepage/cp437.h"
#include "display/terminal_geometry.h"
#include "display/terminal_screen.h"
#include "terminal/console.h"
#include "terminal/screen_output.h"

namespace quillmar {

CellDisplay::CellDisplay(Console& console, CellSymbols symbols)
    : console_(console), symbols_(symbols) {}

void CellDisplay::measure() {
    TerminalGeometry terminal;
    takeWindowSize(terminal, console_.terminalSize());
    columns_ = terminal.columns;
    rows_ = terminal.rows;
    layoutRows_ = rows_ >= CellLayoutRows ? CellLayoutRows : CompactCellLayoutRows;
    left_ = std::max(0, (columns_ - CellLayoutColumns) / 2);
    top_ = std::max(0, (rows_ - layoutRows_) / 2);
    shown_.cells.clear();
}

int CellDisplay::start() {
    measure();
    frame_ = BlackTerminal;
    return 0;
}

void CellDisplay::show(const std::uint8_t* framebuffer) {
    renderCells(framebuffer, layoutRows_, symbols_, next_);
    const bool known = shown_.cells.size() == next_.cells.size();
    int penForeground = -1;
    int penBackground = -1;
    int cursorColumn = 0;
    int cursorRow = 0;
    // Only the cells that changed, each placed explicitly: nothing ever moves on to a next row
    // by itself, so the terminal never scrolls.
    for (int row = 1; row <= next_.rows && top_ + row <= rows_; ++row) {
        for (int column = 1; column <= next_.columns && left_ + column <= columns_; ++column) {
            const Cell& cell = next_.at(column, row);
            if (known && shown_.at(column, row) == cell) {
                continue;
            }
            if (cursorColumn != left_ + column || cursorRow != top_ + row) {
                appendCursorMove(frame_, left_ + column, top_ + row);
            }
            if (penForeground != cell.foreground || penBackground != cell.background) {
                frame_ += "\x1b[0;" + std::to_string(ansiForeground(cell.foreground)) + ';' +
                          std::to_string(ansiBackground(cell.background)) + 'm';
                penForeground = cell.foreground;
                penBackground = cell.background;
            }
            appendUtf8(frame_, cell.symbol);
            cursorColumn = left_ + column + 1;
            cursorRow = top_ + row;
        }
    }
    if (!frame_.empty()) {
        console_.writeTerminal(frame_);
        frame_.clear();
    }
    std::swap(shown_, next_);
}

void CellDisplay::redraw(const std::uint8_t* framebuffer) {
    measure();
    frame_ = BlackTerminal;
    show(framebuffer);
}

void CellDisplay::stop() {
    console_.writeTerminal(TerminalAfterPicture);
    shown_.cells.clear();
    frame_ = {};
}

CellSymbols cellSymbolsFor(const char* terminalName) {
    const std::string_view name = terminalName == nullptr ? "" : terminalName;
    return name == "linux" || name.starts_with("linux-") ? CellSymbols::LinuxConsole
                                                         : CellSymbols::Unicode;
}

}  // namespace quillmar
