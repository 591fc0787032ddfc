#pragma once
// The key of one operation: the password's initial key, evolved for 128 generations.

#include <string.h>

#include <span>

#include "cipher/key_automaton.h"
#include "cipher/key_block.h"
#include "cipher/random_source.h"

namespace quillmar {

namespace key_schedule_detail {

// The generator and the grids of one key's making, wiped however the making ends: a callback
// may end the run midway (a break request), and then the unfinished key is wiped too.
struct WorkingObjects {
    explicit WorkingObjects(KeyBlock& k) : key(k) {}
    ~WorkingObjects() {
        automaton.clear();
        explicit_bzero(&random, sizeof random);
        if (!keyDone) {
            explicit_bzero(&key, sizeof key);
        }
    }
    WorkingObjects(const WorkingObjects&) = delete;
    WorkingObjects& operator=(const WorkingObjects&) = delete;

    KeyBlock& key;
    RandomSource random;
    KeyAutomaton automaton;
    bool keyDone = false;
};

}  // namespace key_schedule_detail

// The working objects live only as long as the call; what they held is wiped.
// onKeyInitialised runs between the key's initialisation and its evolution.
template <std::invocable<int> OnKeyByte, std::invocable<> OnKeyInitialised,
          GenerationObserver Observer>
KeyBlock makeKey(std::span<const std::uint8_t> password, OnKeyByte&& onKeyByte,
                 OnKeyInitialised&& onKeyInitialised, Observer& observer) {
    KeyBlock key;
    key_schedule_detail::WorkingObjects working(key);
    initialiseKey(key, password, working.random, onKeyByte);
    onKeyInitialised();
    working.automaton.evolveKey(key, observer);
    working.keyDone = true;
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
