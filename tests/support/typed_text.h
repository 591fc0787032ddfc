#pragma once
// Whole typed texts as the programs take them a character at a time: the bytes a password gives,
// the codes that show a name.

#include <string>
#include <string_view>

#include "codepage/typed_text.h"

namespace quillmar::testing {

inline std::string passwordBytes(std::string_view typed) {
    std::string out;
    while (!typed.empty()) {
        const std::size_t length = characterLength(typed);
        appendPasswordBytes(out, typed.substr(0, length));
        typed.remove_prefix(length);
    }
    return out;
}

inline std::string displayText(std::string_view typed) {
    std::string out;
    while (!typed.empty()) {
        const std::size_t length = characterLength(typed);
        out.push_back(static_cast<char>(displayCode(typed.substr(0, length))));
        typed.remove_prefix(length);
    }
    return out;
}

}  // namespace quillmar::testing
