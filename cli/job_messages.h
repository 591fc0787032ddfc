#pragma once
// What one job says on standard error and standard output. A job run on its own says it at
// once; one of many run side by side keeps it here, so that the run prints every job's lines in
// the order of its files, whichever job finished first.

#include <cstdio>
#include <string>
#include <vector>

namespace quillmar::cli {

struct JobMessages {
    struct Line {
        bool toOutput = false;  // standard output; otherwise standard error
        std::string text;       // with its newline
    };
    std::vector<Line> lines;
};

// A whole line for standard error: written now, or kept when the job keeps its messages.
inline void tell(JobMessages* kept, std::string line) {
    if (kept != nullptr) {
        kept->lines.push_back({false, std::move(line)});
    } else {
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace quillmar::cli
