#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// What the console's signal handlers reach is the process's one signal state
// (process/signal_policy.h): its flags, its wake pipe, and the terminal a crash gives back.
// Everything else of the console belongs to the console object (console.h), of which one is live
// at a time.

#include "process/signal_policy.h"

namespace quillmar {

using TerminalState = process::SignalState;
inline TerminalState& terminalState = process::signalState;

}  // namespace quillmar
