#pragma once
// A payload from one file to another through a transform, in large blocks: one thread reads,
// one transforms, and the caller's thread writes, so that the three overlap. Bytes reach the
// output strictly in order, and memory is a fixed number of blocks whatever the file's size.
// A failure comes back as the pipeline's result, only after every byte produced before it is
// written. An exception on the reading or transforming thread (an allocation that fails) stops
// the pipeline and is thrown again on the caller's thread once both threads are joined.

#include <cstdint>
#include <functional>
#include <span>

#include "files/byte_file.h"
#include "files/input_file.h"

namespace quillmar {

inline constexpr std::size_t PipelineBlockBytes = 4u << 20;
inline constexpr std::size_t PipelineBlocks = 4;

enum class PipelineEnd { Done, ReadFailed, WriteFailed };

struct PipelineResult {
    PipelineEnd end;
    int code;  // the failed call's code; 0 when Done
};

struct PipelineHooks {
    // Transforms one block in place, the blocks in file order. Runs on the transform thread.
    std::function<void(std::span<std::uint8_t>)> transform;
    // After each block is written, with the number of bytes written so far.
    std::function<void(std::uint64_t)> written;
    // Called on the caller's thread at least every WaitSliceMs while it waits, and after each
    // block: the place to act on a break request. It may throw: the pipeline's threads are
    // stopped and joined, and the exception goes on to the caller.
    std::function<void()> idle;
};

inline constexpr int WaitSliceMs = 50;

// Moves `count` bytes from input (read on) to output (written on). On ReadFailed the code is
// that of the failed read (100 when the input ended early), on WriteFailed that of the write;
// every byte read before a failed read has been transformed and written.
[[nodiscard]] PipelineResult runPipeline(InputFile& input, ByteFile& output, std::uint64_t count,
                                         const PipelineHooks& hooks);

}  // namespace quillmar
