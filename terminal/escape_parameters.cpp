/*
 * Splits a control sequence's parameters at semicolons into bounded numbers.
 */
#include "terminal/escape_parameters.h"

#include <algorithm>

namespace quillmar {

namespace {

int leadingNumber(std::string_view field) {
    int n = 0;
    for (char c : field) {
        if (c < '0' || c > '9') {
            break;
        }
        // Capping at each digit keeps the next multiplication within int: "99999" reaches 9999,
        // then becomes 65535.
        n = std::min(n * 10 + (c - '0'), LargestParameter);
    }
    return n;
}

}  // namespace

std::vector<int> parameterNumbers(std::string_view parameters) {
    std::vector<int> numbers;
    for (;;) {
        const std::size_t end = parameters.find(';');
        numbers.push_back(leadingNumber(parameters.substr(0, end)));
        if (end == std::string_view::npos) {
            return numbers;
        }
        // After a final semicolon an empty field remains, so "5;" gives 5 and 0.
        parameters.remove_prefix(end + 1);
    }
}

int firstParameter(std::string_view parameters) {
    return leadingNumber(parameters.substr(0, parameters.find(';')));
}

}  // namespace quillmar
