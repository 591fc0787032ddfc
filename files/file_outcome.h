#pragma once

namespace quillmar {

// A file call's outcome: 0, or its failure's code (failure/io_failure.h).
struct [[nodiscard]] FileOutcome {
    int code = 0;
    explicit operator bool() const { return code == 0; }
};

}  // namespace quillmar
