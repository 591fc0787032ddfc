#pragma once
// The text screen model read as a person reads it: a row's characters (PC codes, one byte a
// cell) with the trailing blanks removed.

#include <string>

#include "terminal/text_screen.h"

namespace quillmar::test {

inline std::string rowText(const TextScreen& screen, int row) {
    std::string text;
    for (int column = 1; column <= ScreenColumns; ++column) {
        text.push_back(static_cast<char>(screen.cell(column, row).character));
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace quillmar::test
