#pragma once

#include <string_view>

#include "app/dialog.h"
#include "app/progress_presenter.h"

namespace quillmar {

// One encryption or decryption, from the opened files to the closed files. Returns only when
// it has finished; every failure ends the program.
void runFileOperation(Direction direction, OperationRequest& request, ProgressPresenter& presenter);

// Seeds the random source from the clock and clears the key and both grids.
void resetWorkingState();

// The container faults: closes both files, back to the text screen, the message, exit code 1.
[[noreturn]] void failOperation(OperationRequest& request, std::string_view message);

inline constexpr int FinishedPauseMs = 1000;

}  // namespace quillmar
