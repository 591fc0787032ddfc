#include "terminal/key_decoder.h"

#include <algorithm>
#include <string_view>

#include "codepage/typed_text.h"
#include "secrets/secret_buffer.h"
#include "terminal/escape_parameters.h"

namespace quillmar {

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Bel = 0x07;
constexpr std::uint8_t Del = 0x7F;
constexpr std::uint8_t Cancel = 0x18;
constexpr std::uint8_t Substitute = 0x1A;

void pushExtended(KeySink& keys, std::uint8_t scan) {
    keys.put(extendedKey(scan));
}

void wipeSequence(KeyDecoder& d) {
    wipeBytes(d.sequence.data(), d.sequence.size());
    d.sequence.clear();
}

void appendToSequence(KeyDecoder& d, std::uint8_t byte) {
    if (d.sequence.size() < MaxSequenceLength) {
        d.sequence.push_back(static_cast<char>(byte));
    }
}

// Drops whatever was pending. ESC is stored too, so sequence[1] is the introducer and sequence[2]
// the first parameter byte; csi and finishCsi count on these positions.
void startSequence(KeyDecoder& d) {
    d.state = DecoderState::Escape;
    wipeSequence(d);
    d.sequence.push_back(static_cast<char>(Esc));
}

void backToGround(KeyDecoder& d) {
    d.state = DecoderState::Ground;
    wipeSequence(d);
}

void forgetCharacter(KeyDecoder& d) {
    wipeBytes(d.character.data(), d.character.size());
    d.characterBytes = 0;
    d.characterLength = 0;
}

// The bytes of a character that did not come whole are used one by one, as they are.
void giveUpCharacter(KeyDecoder& d, KeySink& keys) {
    for (std::size_t i = 0; i < d.characterBytes; ++i) {
        keys.put(characterKey(std::string_view(&d.character[i], 1)));
    }
    forgetCharacter(d);
}

// A complete sequence that is no key: a terminal reply, or something unknown that is dropped.
void finishReply(KeyDecoder& d) {
    // A reply that would overfill the store is left out whole, not cut: with 65000 bytes held, one
    // of 500 still fits under 65536, one of 600 does not.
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
    // 15 gives ScanF1 + 4 and 17 gives ScanF1 + 5, so the function keys run on across the unused
    // 16; 22 is a gap as well and ends at 0.
    if (n >= 11 && n <= 15) {
        return static_cast<std::uint8_t>(ScanF1 + (n - 11));
    }
    if (n >= 17 && n <= 21) {
        return static_cast<std::uint8_t>(ScanF1 + 5 + (n - 17));
    }
    return 0;
}

bool isPrivateMarker(char c) {
    return c == '<' || c == '=' || c == '>' || c == '?';
}

void finishCsi(KeyDecoder& d, std::uint8_t final, KeySink& keys) {
    // Cuts off ESC [ and the final byte: ESC [ 3 ; 5 ~ leaves "3;5". The csi handler appends the
    // final byte before calling, so an ordinary sequence has at least three bytes, and ESC [ A
    // leaves an empty view.
    const std::string_view parameters =
        std::string_view(d.sequence).substr(2, d.sequence.size() - 3);
    if (!parameters.empty() && isPrivateMarker(parameters.front())) {
        // Recorded apart from the reply text, so the answer is noticed even with keepReplies off
        // or the store full.
        if (parameters.front() == '?' && final == 'c') {
            d.sawDeviceAttributes = true;
            ++d.deviceAttributeReplies;
        }
        finishReply(d);
        return;
    }
    std::uint8_t scan = 0;
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        scan = scanForNumber(firstParameter(parameters));
    } else if (final == 'Z') {
        scan = ScanShiftTab;
    } else {
        // Only the final byte counts here, so ESC [ 1 ; 5 A gives the same ScanUp as ESC [ A.
        scan = scanForLetter(final);
    }
    if (scan == 0) {
        finishReply(d);
        return;
    }
    pushExtended(keys, scan);
    backToGround(d);
}

void ground(KeyDecoder& d, std::uint8_t byte, KeySink& keys);
void escape(KeyDecoder& d, std::uint8_t byte, KeySink& keys);

// A byte that cannot belong to the sequence ends it unfinished; the byte counts on its own.
void abandonFor(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
    // The reset comes first because ground may start a new sequence or character, which a later
    // reset would throw away.
    backToGround(d);
    ground(d, byte, keys);
}

void ground(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
    // Read and cleared on every byte, so only a line feed directly after a carriage return is
    // swallowed: CR LF gives one Enter, LF LF gives two.
    const bool afterReturn = d.afterCarriageReturn;
    d.afterCarriageReturn = false;
    if (byte == Esc) {
        startSequence(d);
    } else if (byte == '\r') {
        keys.put(codeKey(KeyEnter));
        d.afterCarriageReturn = true;
    } else if (byte == '\n') {
        if (!afterReturn) {  // CR LF is one Enter
            keys.put(codeKey(KeyEnter));
        }
    } else if (byte == Del || byte == '\b') {
        keys.put(codeKey(KeyBackspace));
    } else if (byte == 0) {
        // Ctrl-Space: a 0 would read as the first code of an extended key.
    } else if (byte < ' ') {
        keys.put(codeKey(byte));
    } else if (const std::size_t length = utf8SequenceLength(byte); length > 1) {
        d.state = DecoderState::Utf8;
        d.character[0] = static_cast<char>(byte);
        d.characterBytes = 1;
        d.characterLength = length;
    } else {
        // ASCII, or a byte that starts no UTF-8 character: a character of its own, as it is.
        const char c = static_cast<char>(byte);
        keys.put(characterKey(std::string_view(&c, 1)));
    }
}

void escape(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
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
        // The first ESC was a key of its own, while the second may still open a sequence: ESC ESC
        // [ A gives Escape, then ScanUp.
        keys.put(codeKey(KeyEscape));
        startSequence(d);
    } else if (byte < 0x20 || byte == Del) {
        // Two keys from one byte: ESC followed by CR gives Escape here and Enter through ground.
        keys.put(codeKey(KeyEscape));
        abandonFor(d, byte, keys);
    } else {
        // Alt with a key: no PC code of its own here.
        backToGround(d);
    }
}

void csi(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
    // Only directly after ESC [ does a second bracket mean a Linux function key; later on it is an
    // ordinary final byte.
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
    // '$' lies in the range of bytes that continue a sequence, yet rxvt ends shifted keys with it,
    // as in ESC [ 3 $. Private replies such as ESC [ ? 7 ; 1 $ y use it in the middle; ending
    // those early would let the y through as typed text.
    if (byte >= 0x20 && byte <= 0x3F && !(byte == '$' && !privateSequence)) {
        appendToSequence(d, byte);
        return;
    }
    if ((byte >= 0x40 && byte <= 0x7E) || byte == '$') {
        appendToSequence(d, byte);
        finishCsi(d, byte, keys);
        return;
    }
    abandonFor(d, byte, keys);
}

void ss3(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
    if (byte == Esc) {
        startSequence(d);
        return;
    }
    // Parameters before the letter are stored but do not change the key: ESC O 5 A is still
    // ScanUp.
    if ((byte >= '0' && byte <= '9') || byte == ';') {
        appendToSequence(d, byte);
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        appendToSequence(d, byte);
        const std::uint8_t scan = scanForLetter(byte);
        if (scan != 0) {
            pushExtended(keys, scan);
            backToGround(d);
        } else if (byte == 'M') {  // keypad Enter in application mode
            keys.put(codeKey(KeyEnter));
            backToGround(d);
        } else {
            finishReply(d);
        }
        return;
    }
    abandonFor(d, byte, keys);
}

void linuxFunction(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
    if (byte >= 'A' && byte <= 'E') {
        pushExtended(keys, static_cast<std::uint8_t>(ScanF1 + (byte - 'A')));
        backToGround(d);
    } else if (byte == Esc) {
        startSequence(d);
    } else {
        backToGround(d);
    }
}

// Takes no sink, since nothing inside such a text may count as typing. An ESC is not stored yet,
// because textEscape must first see whether a backslash follows; Cancel and Substitute drop the
// text without keeping it as a reply.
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

void textEscape(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
    if (byte == '\\') {
        appendToSequence(d, Esc);
        appendToSequence(d, byte);
        finishReply(d);
        return;
    }
    // Any ESC ends the text; this one begins the next sequence.
    finishReply(d);
    // Must follow finishReply, which saves the text that startSequence wipes. The byte then goes
    // through escape as if ESC had just arrived in Ground, so an arrow key that cuts a text short
    // still works.
    startSequence(d);
    escape(d, byte, keys);
}

void utf8(KeyDecoder& d, std::uint8_t byte, KeySink& keys) {
    if (!utf8Continues(static_cast<std::uint8_t>(d.character[0]), d.characterBytes, byte)) {
        // The held bytes go out before the new one to keep typing order: 0xC3 then 'a' gives 0xC3
        // alone, then 'a'.
        giveUpCharacter(d, keys);
        abandonFor(d, byte, keys);
        return;
    }
    d.character[d.characterBytes++] = static_cast<char>(byte);
    if (d.characterBytes < d.characterLength) {
        return;
    }
    backToGround(d);
    keys.put(characterKey(std::string_view(d.character.data(), d.characterLength)));
    // Wiped last, because the key is built from a view into this array.
    forgetCharacter(d);
}

}  // namespace

void decodeIdle(KeyDecoder& d, std::int64_t nowMs, KeySink& keys) {
    // The wait is measured from the latest byte, so a long sequence may take longer in all. With a
    // wait of 50, an ESC at 1000 is still joined by '[' at 1049; at 1050 it becomes the Escape key
    // and '[' a character.
    if (d.state == DecoderState::Ground || nowMs - d.lastByteMs < d.escapeWaitMs) {
        return;
    }
    if (d.state == DecoderState::Escape) {
        keys.put(codeKey(KeyEscape));
    }
    // Does nothing outside Utf8, where no character bytes are held.
    giveUpCharacter(d, keys);
    backToGround(d);
}

void clearDecoder(KeyDecoder& d) {
    backToGround(d);
    forgetCharacter(d);
    wipeBytes(d.replies.data(), d.replies.size());
    d.replies.clear();
    d.afterCarriageReturn = false;
}

int decoderWaitMs(const KeyDecoder& d, std::int64_t nowMs) {
    if (d.state == DecoderState::Ground) {
        return -1;
    }
    // For a byte at 1000 and a wait of 50, asking at 1020 gives 30 and at 1070 gives 0. The lower
    // bound keeps an overdue wait from turning negative and reading as the -1 of an idle decoder.
    const std::int64_t left = d.escapeWaitMs - (nowMs - d.lastByteMs);
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, d.escapeWaitMs));
}

void decodeByte(KeyDecoder& d, std::uint8_t byte, std::int64_t nowMs, KeySink& keys) {
    // Has to run before the new time is stored; otherwise the gap would measure 0 and a late byte
    // would join a stale sequence.
    decodeIdle(d, nowMs, keys);
    d.lastByteMs = nowMs;
    switch (d.state) {
        case DecoderState::Ground:
            ground(d, byte, keys);
            break;
        case DecoderState::Escape:
            escape(d, byte, keys);
            break;
        case DecoderState::Csi:
            csi(d, byte, keys);
            break;
        case DecoderState::LinuxFunction:
            linuxFunction(d, byte, keys);
            break;
        case DecoderState::Ss3:
            ss3(d, byte, keys);
            break;
        case DecoderState::String:
            text(d, byte);
            break;
        case DecoderState::StringEscape:
            textEscape(d, byte, keys);
            break;
        case DecoderState::Utf8:
            utf8(d, byte, keys);
            break;
    }
}

}  // namespace quillmar
