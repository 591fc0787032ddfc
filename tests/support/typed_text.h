#pragma once
// Whole typed texts as the programs take them a character at a time: the bytes a password gives,
// the codes that show a name.

#include <string>
#include <string_view>

#include "codepage/output_charset.h"
#include "codepage/typed_text.h"

namespace quillmar::test {

inline std::string passwordBytes(std::string_view typed) {
    std::string out;
    while (!typed.empty()) {
        const std::size_t length = characterLength(typed);
        appendPasswordBytes(out, typed.substr(0, length));
        typed.remove_prefix(length);
    }
    return out;
}

inline std::string displayText(std::string_view typed, const OutputCharset& terminalCharset =
                                                           OutputCharset::forCodeset("UTF-8")) {
    std::string out;
    while (!typed.empty()) {
        const std::size_t length = characterLength(typed);
        out.push_back(static_cast<char>(displayCode(typed.substr(0, length), terminalCharset)));
        typed.remove_prefix(length);
    }
    return out;
}

}  // namespace quillmar::test
