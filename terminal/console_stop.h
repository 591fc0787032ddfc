#pragma once
// How a console call ends the program's run: it throws, and the program's top decides what the
// user sees and the exit status. Before throwing, the console takes down a picture shown over
// the text screen, so that whatever the picture's owner was, the way out finds text.
//
// A console call that fails throws IoFailure (failure/io_failure.h) with the call's location.
// While an exception is already on its way out, and once Console::leave has run, console calls
// throw nothing: what fails then follows from what ended the run.

#include "failure/io_failure.h"

namespace quillmar {

// Ctrl-C, SIGINT, the end of the input, or requestBreak (the graphics window closed).
struct BreakRequest {};

// A signal whose default ends the process (SIGTERM, SIGHUP, ...): the run ends by it once the
// terminal is restored and the files are closed.
struct TerminationRequest {
    int signalNumber;
};

}  // namespace quillmar
