#pragma once

#include <string_view>

#include "menu/dialog.h"
#include "menu/progress_presenter.h"

namespace quillmar {

// One encryption or decryption, from the opened files to the closed files. Returns only when
// it has finished; every failure ends the run (app/failure_policy.h). The key, the transform
// and the threads that run it belong to the call.
void runFileOperation(Console& console, Direction direction, OperationRequest& request,
                      ProgressPresenter& presenter);

// The container faults: closes both files, back to the text screen, the message, exit code 1.
[[noreturn]] void failOperation(Console& console, OperationRequest& request,
                                std::string_view message);

inline constexpr int FinishedPauseMs = 1000;

}  // namespace quillmar
