#pragma once
// The key of one operation: the password's initial key, evolved for 128 generations.

#include <span>

#include "cipher/key_automaton.h"
#include "cipher/key_block.h"
#include "cipher/random_source.h"

namespace quillmar {

// The working objects live only as long as the call; what they held is wiped.
// onKeyInitialised runs between the key's initialisation and its evolution.
template <std::invocable<int> OnKeyByte, std::invocable<> OnKeyInitialised,
          GenerationObserver Observer>
KeyBlock makeKey(std::span<const std::uint8_t> password, OnKeyByte&& onKeyByte,
                 OnKeyInitialised&& onKeyInitialised, Observer& observer) {
    KeyBlock key;
    RandomSource random;
    KeyAutomaton automaton;
    initialiseKey(key, password, random, onKeyByte);
    onKeyInitialised();
    automaton.evolveKey(key, observer);
    automaton.clear();
    random.state = 0;
    return key;
}

template <std::invocable<int> OnKeyByte, GenerationObserver Observer>
KeyBlock makeKey(std::span<const std::uint8_t> password, OnKeyByte&& onKeyByte,
                 Observer& observer) {
    return makeKey(
        password, onKeyByte, [] {}, observer);
}

KeyBlock makeKey(std::span<const std::uint8_t> password);

}  // namespace quillmar
