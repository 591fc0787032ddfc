#include "terminal/key_decoder.h"

#include <algorithm>
#include <string_view>

#include "codepage/cp437.h"

namespace quillmar {

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Bel = 0x07;
constexpr std::uint8_t Del = 0x7F;
constexpr std::uint8_t Cancel = 0x18;
constexpr std::uint8_t Substitute = 0x1A;

void pushExtended(std::vector<std::uint8_t>& codes, std::uint8_t scan) {
    codes.push_back(KeyExtended);
    codes.push_back(scan);
}

void appendToSequence(KeyDecoder& d, std::uint8_t byte) {
    if (d.sequence.size() < MaxSequenceLength) {
        d.sequence.push_back(static_cast<char>(byte));
    }
}

void startSequence(KeyDecoder& d) {
    d.state = DecoderState::Escape;
    d.sequence.assign(1, static_cast<char>(Esc));
}

void backToGround(KeyDecoder& d) {
    d.state = DecoderState::Ground;
    d.sequence.clear();
}

// A complete sequence that is no key: a terminal reply, or something unknown that is dropped.
void finishReply(KeyDecoder& d) {
    if (d.keepReplies && d.replies.size() + d.sequence.size() <= MaxKeptReplies) {
        d.replies += d.sequence;
    }
    backToGround(d);
}

// Scan codes of the letter finals of CSI and SS3; 0 for none.
std::uint8_t scanForLetter(std::uint8_t final) {
    switch (final) {
        case 'A':
        case 'a':  // rxvt's shifted and controlled arrows
            return ScanUp;
        case 'B':
        case 'b':
            return ScanDown;
        case 'C':
        case 'c':
            return ScanRight;
        case 'D':
        case 'd':
            return ScanLeft;
        case 'H':
            return ScanHome;
        case 'F':
            return ScanEnd;
        case 'P':
            return ScanF1;
        case 'Q':
            return ScanF1 + 1;
        case 'R':
            return ScanF1 + 2;
        case 'S':
            return ScanF1 + 3;
        default:
            return 0;
    }
}

// Scan codes of CSI n ~ (and rxvt's ^, $ and @ forms of the same keys); 0 for none.
std::uint8_t scanForNumber(int n) {
    switch (n) {
        case 1:
        case 7:
            return ScanHome;
        case 2:
            return ScanInsert;
        case 3:
            return ScanDelete;
        case 4:
        case 8:
            return ScanEnd;
        case 5:
            return ScanPageUp;
        case 6:
            return ScanPageDown;
        case 23:
            return ScanF11;
        case 24:
            return ScanF12;
        default:
            break;
    }
    if (n >= 11 && n <= 15) {
        return static_cast<std::uint8_t>(ScanF1 + (n - 11));
    }
    if (n >= 17 && n <= 21) {
        return static_cast<std::uint8_t>(ScanF1 + 5 + (n - 17));
    }
    return 0;
}

int firstNumber(std::string_view parameters) {
    int n = 0;
    for (char c : parameters) {
        if (c < '0' || c > '9') {
            break;
        }
        n = std::min(n * 10 + (c - '0'), 10000);
    }
    return n;
}

bool isPrivateMarker(char c) {
    return c == '<' || c == '=' || c == '>' || c == '?';
}

void finishCsi(KeyDecoder& d, std::uint8_t final, std::vector<std::uint8_t>& codes) {
    const std::string_view parameters =
        std::string_view(d.sequence).substr(2, d.sequence.size() - 3);
    if (!parameters.empty() && isPrivateMarker(parameters.front())) {
        if (parameters.front() == '?' && final == 'c') {
            d.sawDeviceAttributes = true;
        }
        finishReply(d);
        return;
    }
    std::uint8_t scan = 0;
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        scan = scanForNumber(firstNumber(parameters));
    } else if (final == 'Z') {
        scan = ScanShiftTab;
    } else {
        scan = scanForLetter(final);
    }
    if (scan == 0) {
        finishReply(d);
        return;
    }
    pushExtended(codes, scan);
    backToGround(d);
}

void ground(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes);
void escape(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes);

// A byte that cannot belong to the sequence ends it unfinished; the byte counts on its own.
void abandonFor(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    backToGround(d);
    ground(d, byte, codes);
}

void ground(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    const bool afterReturn = d.afterCarriageReturn;
    d.afterCarriageReturn = false;
    if (byte == Esc) {
        startSequence(d);
    } else if (byte == '\r') {
        codes.push_back(KeyEnter);
        d.afterCarriageReturn = true;
    } else if (byte == '\n') {
        if (!afterReturn) {  // CR LF is one Enter
            codes.push_back(KeyEnter);
        }
    } else if (byte == Del || byte == '\b') {
        codes.push_back(KeyBackspace);
    } else if (byte == 0) {
        // Ctrl-Space: a 0 would read as the first code of an extended key.
    } else if (byte < 0x80) {
        codes.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        d.state = DecoderState::Utf8;
        d.utf8BytesLeft = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        d.codePoint = byte & (byte >= 0xF0 ? 0x07u : byte >= 0xE0 ? 0x0Fu : 0x1Fu);
    }
    // Other bytes at or above 0x80 start no character: dropped.
}

void escape(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    if (byte == '[') {
        appendToSequence(d, byte);
        d.state = DecoderState::Csi;
    } else if (byte == 'O') {
        appendToSequence(d, byte);
        d.state = DecoderState::Ss3;
    } else if (byte == 'P' || byte == '_' || byte == ']' || byte == '^') {
        appendToSequence(d, byte);
        d.state = DecoderState::String;
    } else if (byte == Esc) {
        codes.push_back(KeyEscape);
        startSequence(d);
    } else if (byte < 0x20 || byte == Del) {
        codes.push_back(KeyEscape);
        abandonFor(d, byte, codes);
    } else {
        // Alt with a key: no PC code of its own here.
        backToGround(d);
    }
}

void csi(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    if (d.sequence.size() == 2 && byte == '[') {
        appendToSequence(d, byte);
        d.state = DecoderState::LinuxFunction;
        return;
    }
    if (byte == Esc) {
        startSequence(d);
        return;
    }
    const bool privateSequence = d.sequence.size() > 2 && isPrivateMarker(d.sequence[2]);
    if (byte >= 0x20 && byte <= 0x3F && !(byte == '$' && !privateSequence)) {
        appendToSequence(d, byte);
        return;
    }
    if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        appendToSequence(d, byte);
        finishCsi(d, byte, codes);
        return;
    }
    abandonFor(d, byte, codes);
}

void ss3(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    if (byte == Esc) {
        startSequence(d);
        return;
    }
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        appendToSequence(d, byte);
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        appendToSequence(d, byte);
        const std::uint8_t scan = scanForLetter(byte);
        if (scan != 0) {
            pushExtended(codes, scan);
            backToGround(d);
        } else if (byte == 'M') {  // keypad Enter in application mode
            codes.push_back(KeyEnter);
            backToGround(d);
        } else {
            finishReply(d);
        }
        return;
    }
    abandonFor(d, byte, codes);
}

void linuxFunction(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    if (byte >= 'A' && byte <= 'E') {
        pushExtended(codes, static_cast<std::uint8_t>(ScanF1 + (byte - 'A')));
        backToGround(d);
    } else if (byte == Esc) {
        startSequence(d);
    } else {
        backToGround(d);
    }
}

void text(KeyDecoder& d, std::uint8_t byte) {
    if (byte == Esc) {
        d.state = DecoderState::StringEscape;
        return;
    }
    if (byte == Cancel || byte == Substitute) {
        backToGround(d);
        return;
    }
    appendToSequence(d, byte);
    if (byte == Bel) {  // the other terminator of OSC
        finishReply(d);
    }
}

void textEscape(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    if (byte == '\\') {
        appendToSequence(d, Esc);
        appendToSequence(d, byte);
        finishReply(d);
        return;
    }
    // Any ESC ends the text; this one begins the next sequence.
    finishReply(d);
    startSequence(d);
    escape(d, byte, codes);
}

void utf8(KeyDecoder& d, std::uint8_t byte, std::vector<std::uint8_t>& codes) {
    if ((byte & 0xC0) != 0x80) {
        abandonFor(d, byte, codes);
        return;
    }
    d.codePoint = (d.codePoint << 6) | (byte & 0x3Fu);
    if (--d.utf8BytesLeft > 0) {
        return;
    }
    backToGround(d);
    if (const auto code = unicodeToCp437(static_cast<char32_t>(d.codePoint))) {
        codes.push_back(*code);
    }
}

}  // namespace

void decodeIdle(KeyDecoder& d, std::int64_t nowMs, std::vector<std::uint8_t>& codes) {
    if (d.state == DecoderState::Ground || nowMs - d.lastByteMs < d.escapeWaitMs) {
        return;
    }
    if (d.state == DecoderState::Escape) {
        codes.push_back(KeyEscape);
    }
    backToGround(d);
}

int decoderWaitMs(const KeyDecoder& d, std::int64_t nowMs) {
    if (d.state == DecoderState::Ground) {
        return -1;
    }
    const std::int64_t left = d.escapeWaitMs - (nowMs - d.lastByteMs);
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, d.escapeWaitMs));
}

void decodeByte(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs,
                std::vector<std::uint8_t>& codes) {
    decodeIdle(d, nowMs, codes);
    d.lastByteMs = nowMs;
    switch (d.state) {
        case DecoderState::Ground:
            ground(d, byte, codes);
            break;
        case DecoderState::Escape:
            escape(d, byte, codes);
            break;
        case DecoderState::Csi:
            csi(d, byte, codes);
            break;
        case DecoderState::LinuxFunction:
            linuxFunction(d, byte, codes);
            break;
        case DecoderState::Ss3:
            ss3(d, byte, codes);
            break;
        case DecoderState::String:
            text(d, byte);
            break;
        case DecoderState::StringEscape:
            textEscape(d, byte, codes);
            break;
        case DecoderState::Utf8:
            utf8(d, byte, codes);
            break;
    }
}

}  // namespace quillmar
