#pragma once
// Whole-buffer reads and writes that stop for a termination signal.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "files/descriptor.h"

namespace quillmar::cli {

class Interruption;

// The file services' owned descriptor, for the jobs' own files and streams.
using quillmar::Descriptor;

// Reads until the span is full or the input ends; returns how many bytes came. Throws
// FileFailure (naming file) on a read error, Interrupted when a signal arrives while it waits.
std::size_t readFull(int fd, std::span<std::uint8_t> bytes, const std::string& file,
                     const Interruption& interruption);
// Reads until at least `minimum` bytes have come (or the span is full), or the input ends;
// returns how many came, and sets ended when the input ended.
std::size_t readAtLeast(int fd, std::span<std::uint8_t> bytes, std::size_t minimum, bool& ended,
                        const std::string& file, const Interruption& interruption);
// Writes all of it, or throws as readFull does.
void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& file,
              const Interruption& interruption);

// A pipe's buffer made as large as an unprivileged process may ask for (1 MiB by default), so
// that each call moves more than the default 64 KiB; anything else is left as it is.
void enlargePipe(int fd);

}  // namespace quillmar::cli
