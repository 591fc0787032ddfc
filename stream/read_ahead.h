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
#include <utility>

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

    class Ring;

    // The bytes of one chunk where they were read, to be transformed and written in place:
    // the chunk is the holder's until the lease goes, and only then read into again. A lease
    // keeps the ring, so it may outlive the reader (on a writing thread, say).
    class Lease {
      public:
        Lease() = default;
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        [[nodiscard]] std::span<std::uint8_t> bytes() const { return bytes_; }
        // The stream's end or failure after these bytes, as read() gives it.
        [[nodiscard]] bool ended() const { return ended_; }
        [[nodiscard]] int error() const { return error_; }
        // Hands the chunk back to be read into.
        void release();

      private:
        friend class Ring;
        std::shared_ptr<Ring> ring_;
        std::size_t chunk_ = 0;
        std::span<std::uint8_t> bytes_;
        bool ended_ = false;
        int error_ = 0;
    };

    // What is left of the next chunk, once it is whole or the stream ends or fails after it;
    // empty with the end once that has come. `idle` as for read(). Calls of read() and take()
    // may follow each other: each gives the bytes after the last one's.
    [[nodiscard]] Lease take(const std::function<void()>& idle);

  private:
    std::shared_ptr<Ring> ring_;
};

}  // namespace quillmar
