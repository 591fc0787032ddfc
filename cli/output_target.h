#pragma once
// Where a job's result goes. A new or replaced regular file is written beside its place and put
// there only when complete; standard output and devices (a terminal, /dev/null, a pipe by name)
// are written as the bytes come.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillmar::cli {

class Interruption;

class OutputTarget {
  public:
    virtual ~OutputTarget() = default;  // unless committed, what was written is removed
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // The whole result is written: it takes its name (or is flushed) and stays.
    virtual void commit() = 0;
    // Whether the bytes written so far can still be taken back.
    virtual bool heldBack() const = 0;
};

// Refuses (FileFailure) an output that is the input itself, by any name, and an existing
// regular file unless force is set. input is the open input's status.
std::unique_ptr<OutputTarget> openOutput(const std::string& name, const struct stat& input,
                                         bool force, const Interruption& interruption);

// The name messages use for a file: "standard input" and "standard output" for "-".
std::string displayName(const std::string& name, bool isOutput);

}  // namespace quillmar::cli
