// The key decoder over arbitrary byte streams: whatever arrives, it delivers well-formed keys,
// keeps its buffers within their bounds, and forgets everything when cleared.
//
// The first byte chooses the pace: bit 0 keeps terminal replies, bits 1-7 are the milliseconds
// between bytes (so that long gaps give up sequences and characters as well).
#include <cstddef>
#include <cstdint>

#include "codepage/typed_text.h"
#include "terminal/key_decoder.h"

namespace {

using namespace quillmar;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

class CheckedKeys final : public KeySink {
  public:
    void put(const TypedKey& key) override {
        std::array<std::uint8_t, 4> codes{};
        const std::size_t count = pcCodes(key, codes);
        check(count >= 1 && count <= 4);
        switch (key.kind) {
            case TypedKey::Kind::Code:
                check(key.code < ' ' && key.code != 0 && key.length == 0);
                break;
            case TypedKey::Kind::Extended:
                check(key.code != 0 && count == 2);
                break;
            case TypedKey::Kind::Character:
                check(key.length >= 1 && key.length <= 4);
                // More than one byte only for a whole UTF-8 character; a single byte is printable.
                check(characterLength(key.text()) == key.length);
                check(key.length > 1 || static_cast<std::uint8_t>(key.bytes[0]) >= ' ');
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    KeyDecoder decoder;
    decoder.keepReplies = (data[0] & 1) != 0;
    const std::int64_t step = data[0] >> 1;
    CheckedKeys keys;
    std::int64_t now = 1000;
    for (std::size_t i = 1; i < size; ++i) {
        decodeByte(decoder, data[i], now, keys);
        check(decoder.sequence.size() <= MaxSequenceLength);
        check(decoder.replies.size() <= MaxKeptReplies);
        check(decoder.characterBytes <= decoder.character.size());
        const int wait = decoderWaitMs(decoder, now);
        check(wait >= -1 && wait <= decoder.escapeWaitMs);
        now += step;
    }
    decodeIdle(decoder, now + decoder.escapeWaitMs, keys);
    check(decoder.state == DecoderState::Ground);
    clearDecoder(decoder);
    check(decoder.sequence.empty() && decoder.replies.empty() && decoder.characterBytes == 0);
    return 0;
}
