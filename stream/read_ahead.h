#pragma once
// A stream (a pipe, a socket, a terminal) read ahead of whoever takes its bytes, on a thread of
// its own, so that waiting for the writer upstream overlaps the transform and the writing of what
// came before. Memory is a fixed ring of chunks whatever the stream's length.
//
// The reading thread holds the signals off and waits in poll, together with a descriptor that
// ends the wait once the reader is destroyed; destroying it never waits for the thread, which
// reads a copy of the descriptor and ends on its own. The signals are the owner's thread's,
// which waits for bytes in slices and calls its idle hook between them, the place to act on a
// break.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "process/io_loops.h"

namespace quillmar {

class ReadAhead {
  public:
    // Reads a copy of `fd` (not owned) into `chunks` chunks of `chunkBytes`.
    explicit ReadAhead(int fd, std::size_t chunkBytes = std::size_t{1} << 20,
                       std::size_t chunks = 4);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Fills the span with what has come, and waits until at least as much as one chunk (or the
    // whole span, when it is smaller) is there, unless the stream ends or fails first; once it
    // has, every later call hands back the same end. `idle` is called at least every
    // WaitSliceMs while this waits; it may throw, and the bytes already copied are then lost.
    [[nodiscard]] process::Transfer read(std::span<std::uint8_t> bytes,
                                         const std::function<void()>& idle);

  private:
    class Ring;
    std::shared_ptr<Ring> ring_;
};

}  // namespace quillmar
