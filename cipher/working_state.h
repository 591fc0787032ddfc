#pragma once
// The cipher engine's program-wide state: reset at the start of every operation.

#include "cipher/key_automaton.h"
#include "cipher/key_block.h"
#include "cipher/random_source.h"

namespace quillmar {

inline RandomSource randomSource;
inline KeyBlock keyBlock;
inline KeyAutomaton keyAutomaton;

}  // namespace quillmar
