#include "terminal/typed_key.h"

#include <algorithm>
#include <string>

#include "codepage/typed_text.h"
#include "secrets/wipe_guard.h"

namespace quillmar {

TypedKey codeKey(std::uint8_t code) {
    TypedKey key;
    key.kind = TypedKey::Kind::Code;
    key.code = code;
    return key;
}

TypedKey extendedKey(std::uint8_t scan) {
    TypedKey key;
    key.kind = TypedKey::Kind::Extended;
    key.code = scan;
    return key;
}

TypedKey characterKey(std::string_view text) {
    TypedKey key;
    key.kind = TypedKey::Kind::Character;
    // Text beyond the four bytes a key holds is cut off; empty text gives length 0.
    key.length = static_cast<std::uint8_t>(std::min(text.size(), key.bytes.size()));
    std::copy_n(text.begin(), key.length, key.bytes.begin());
    return key;
}

std::size_t pcCodes(const TypedKey& key, std::array<std::uint8_t, 4>& codes) {
    switch (key.kind) {
        case TypedKey::Kind::Code:
            codes[0] = key.code;
            return 1;
        case TypedKey::Kind::Extended:
            codes[0] = KeyExtended;
            codes[1] = key.code;
            return 2;
        case TypedKey::Kind::Character:
            break;
    }
    // A small fixed buffer: a password's bytes never reach the heap here.
    std::array<char, 4> bytes{};
    const WipeGuard wiped(bytes);
    const std::size_t count = passwordBytesOf(key.text(), bytes);
    // One byte at a time: GCC 12 at -O3 warns falsely (-Wstringop-overflow) on a copy_n here.
    for (std::size_t i = 0; i < count && i < codes.size(); ++i) {
        codes[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    return count;
}

}  // namespace quillmar
