#pragma once
// The key of one operation: the password's initial key, evolved for 128 generations.

#include <span>

#include "cipher/key_automaton.h"
#include "cipher/key_block.h"
#include "cipher/random_source.h"
#include "secrets/locked.h"
#include "secrets/wipe_guard.h"

namespace quillmar {

namespace key_schedule_detail {

// The generator and the grids of one key's making.
struct WorkingObjects {
    RandomSource random;
    KeyAutomaton automaton;
};

}  // namespace key_schedule_detail

// Makes the key in `key` (secret memory the caller holds, say). The working objects live only
// as long as the call, in secret memory of their own. onKeyInitialised runs between the key's
// initialisation and its evolution.
template <std::invocable<int> OnKeyByte, std::invocable<> OnKeyInitialised,
          GenerationObserver Observer>
void makeKey(KeyBlock& key, std::span<const std::uint8_t> password, OnKeyByte&& onKeyByte,
             OnKeyInitialised&& onKeyInitialised, Observer& observer) {
    // A callback may end the run midway (a break request): the unfinished key is wiped then, and
    // the working objects always.
    WipeGuard unfinished(key);
    const Locked<key_schedule_detail::WorkingObjects> working;
    initialiseKey(key, password, working->random, onKeyByte);
    onKeyInitialised();
    working->automaton.evolveKey(key, observer);
    unfinished.release();
}

template <std::invocable<int> OnKeyByte, std::invocable<> OnKeyInitialised,
          GenerationObserver Observer>
KeyBlock makeKey(std::span<const std::uint8_t> password, OnKeyByte&& onKeyByte,
                 OnKeyInitialised&& onKeyInitialised, Observer& observer) {
    KeyBlock key;
    makeKey(key, password, onKeyByte, onKeyInitialised, observer);
    return key;
}

template <std::invocable<int> OnKeyByte, GenerationObserver Observer>
KeyBlock makeKey(std::span<const std::uint8_t> password, OnKeyByte&& onKeyByte,
                 Observer& observer) {
    return makeKey(
        password, onKeyByte, [] {}, observer);
}

KeyBlock makeKey(std::span<const std::uint8_t> password);
void makeKey(KeyBlock& key, std::span<const std::uint8_t> password);

}  // namespace quillmar
