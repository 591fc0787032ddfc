#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// Terminal input bytes to PC key codes: a state machine fed one byte at a time with the time it
// arrived, so that a lone Escape can be told from the start of an escape sequence.

#include <array>
#include <cstdint>
#include <string>

#include "terminal/typed_key.h"

namespace quillmar {

// How long a started escape sequence may wait for its next byte before it is given up: a lone
// Escape becomes the Escape key, anything longer is dropped.
inline constexpr int EscapeWaitMs = 50;
// Longer sequences (terminal replies carrying pictures or names) are still read to their end,
// but only this much of them is kept.
inline constexpr std::size_t MaxSequenceLength = 4096;
inline constexpr std::size_t MaxKeptReplies = 64 * 1024;

enum class DecoderState : std::uint8_t {
    Ground,
    Escape,         // after ESC
    Csi,            // after ESC [
    LinuxFunction,  // after ESC [ [ (Linux console F1..F5)
    Ss3,            // after ESC O
    String,         // APC, DCS, OSC or PM text, up to its terminator
    StringEscape,   // an ESC inside such a text: ESC \ ends it
    Utf8,           // inside a multi-byte character
};

struct KeyDecoder {
    DecoderState state = DecoderState::Ground;
    std::string sequence;  // the escape sequence read so far
    // The bytes of a character read so far, and how many it has in all.
    std::array<char, 4> character{};
    std::size_t characterBytes = 0;
    std::size_t characterLength = 0;
    std::int64_t lastByteMs = 0;
    int escapeWaitMs = EscapeWaitMs;
    bool afterCarriageReturn = false;
    // Complete sequences that are not keys (terminal replies), gathered while keepReplies is set.
    bool keepReplies = false;
    std::string replies;
    bool sawDeviceAttributes = false;
    int deviceAttributeReplies = 0;  // seen since the replies were last cleared
};

// Delivers the keys this byte completes: at most two.
void decodeByte(KeyDecoder& decoder, std::uint8_t byte, std::int64_t nowMs, KeySink& keys);
// For a wait that ended with no byte: gives up a sequence whose time is over. A lone Escape
// becomes the key; the bytes of a character cut short count one by one, as they are.
void decodeIdle(KeyDecoder& decoder, std::int64_t nowMs, KeySink& keys);
// Forgets what is pending and overwrites it: typed bytes are not left in memory.
void clearDecoder(KeyDecoder& decoder);
// Milliseconds until decodeIdle has something to give up; -1 when nothing waits.
int decoderWaitMs(const KeyDecoder& decoder, std::int64_t nowMs);

}  // namespace quillmar
