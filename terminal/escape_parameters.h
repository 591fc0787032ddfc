#pragma once
// The numbers of a control sequence's parameters ("1;5" in ESC [ 1 ; 5 A), for the key decoder
// and for whatever reads the terminal's replies.

#include <string_view>
#include <vector>

namespace quillmar {

// Numbers larger than this are taken as this, so that no reply can overflow a count.
inline constexpr int LargestParameter = 65535;

// One number for each field between semicolons: its leading decimal digits, 0 for a field that
// has none (empty or not a number). Empty parameters give one 0, as the terminals count them.
std::vector<int> parameterNumbers(std::string_view parameters);
// The first of them.
int firstParameter(std::string_view parameters);

}  // namespace quillmar
