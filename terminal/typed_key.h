#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// One key as the terminal delivered it: a PC control code, an extended key, or a character with
// the bytes the terminal sent for it, so that nothing typed is lost on the way to a field.

#include <array>
#include <cstdint>
#include <string_view>

#include "terminal/key_codes.h"

namespace quillmar {

struct TypedKey {
    enum class Kind : std::uint8_t {
        Code,       // a PC code below 32: Enter, Backspace, Escape, Tab, other control codes
        Extended,   // an extended key: code is its scan code
        Character,  // a character: bytes holds what the terminal sent (UTF-8, or one other byte)
    };
    Kind kind = Kind::Code;
    std::uint8_t code = 0;
    std::uint8_t length = 0;
    std::array<char, 4> bytes{};

    std::string_view text() const { return {bytes.data(), length}; }
    bool operator==(const TypedKey&) const = default;
};

TypedKey codeKey(std::uint8_t code);
TypedKey extendedKey(std::uint8_t scan);
// text is one character of 1 to 4 bytes.
TypedKey characterKey(std::string_view text);

// The PC codes that readKeyCode gives for a key: a code as it is, an extended key as 0 and its
// scan code, a character as the bytes a password takes from it (its PC byte where it has one).
// Returns how many of the up to four codes it wrote.
std::size_t pcCodes(const TypedKey& key, std::array<std::uint8_t, 4>& codes);

// Where the key decoder delivers keys.
class KeySink {
  public:
    virtual void put(const TypedKey& key) = 0;

  protected:
    ~KeySink() = default;
};

}  // namespace quillmar
