#pragma once

#include <array>
#include <cstdint>

namespace quillmar {

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;

// Colours at program start, which selectTextMode brings back: light grey on black.
inline constexpr std::uint8_t StartForeground = 7;
inline constexpr std::uint8_t StartBackground = 0;

// Cells are kept row by row; a cell's index is its place in that order, from 0.
constexpr int cellIndex(int column, int row) {
    return (row - 1) * ScreenColumns + (column - 1);
}
constexpr int columnOfCell(int index) {
    return index % ScreenColumns + 1;
}
constexpr int rowOfCell(int index) {
    return index / ScreenColumns + 1;
}

struct ScreenCell {
    std::uint8_t character = ' ';  // a code of the PC character set (code page 437)
    std::uint8_t foreground = StartForeground;
    std::uint8_t background = StartBackground;

    bool operator==(const ScreenCell&) const = default;
};

// The 80 x 25 text screen as the program sees it. Positions are 1-based (column, row).
struct TextScreen {
    std::array<ScreenCell, ScreenColumns * ScreenRows> cells{};
    int cursorColumn = 1;
    int cursorRow = 1;
    std::uint8_t foreground = StartForeground;
    std::uint8_t background = StartBackground;

    const ScreenCell& cell(int column, int row) const {
        return cells[static_cast<std::size_t>(cellIndex(column, row))];
    }
    ScreenCell& cell(int column, int row) {
        return cells[static_cast<std::size_t>(cellIndex(column, row))];
    }
};

}  // namespace quillmar
