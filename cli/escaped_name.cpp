/*
 * Makes a file name fit to print in a message: a name made up of printable UTF-8 passes unchanged,
 * and one with control characters or malformed bytes is written in the shell's $'...' form. One
 * decoder, printableSequence, both decides whether quoting is needed and steps through the name
 * while it is built, so the two passes agree.
 */
#include "cli/escaped_name.h"

#include <cstdint>
#include <cstdio>

namespace quillmar::cli {

namespace {

// The length of the UTF-8 sequence that starts at `at` if it is a well-formed one and not a
// control character (C1 is U+0080 to U+009F); 0 otherwise.
std::size_t printableSequence(std::string_view name, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(name[at + i]); };
    const std::uint8_t lead = byte(0);
    if (lead >= 0x20 && lead < 0x7f) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is refused before its missing bytes are read.
    if (at + length > name.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, the table rejects overlong forms: e0 80 af decodes to 0x2f, below 0x800.
    // The bytes e2 82 ac give 0x20ac and return 3.
    const bool wellFormed =
        code >= smallest[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return wellFormed && code > 0x9f ? length : 0;
}

bool needsQuoting(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t n = printableSequence(name, at);
        if (n == 0) {
            return true;
        }
        at += n;
    }
    return false;
}

std::string escapedByte(std::uint8_t byte) {
    switch (byte) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default: {
            char octal[8];
            // Three digits in every case, so a digit that follows in the name is not drawn in:
            // byte 1 before '7' becomes \0017.
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            return octal;
        }
    }
}

}  // namespace

std::string escapedName(std::string_view name) {
    if (!needsQuoting(name)) {
        return std::string(name);
    }
    std::string shown = "$'";
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t n = printableSequence(name, at);
        // Advances by one byte only, so decoding restarts right behind it: c2 85 becomes \302\205.
        if (n == 0) {
            shown += escapedByte(static_cast<std::uint8_t>(name[at]));
            ++at;
            continue;
        }
        // Needed only inside the quotes, where either character would otherwise end the string or
        // start an escape.
        if (name[at] == '\'' || name[at] == '\\') {
            shown += '\\';
        }
        shown.append(name.substr(at, n));
        at += n;
    }
    return shown + "'";
}

}  // namespace quillmar::cli
