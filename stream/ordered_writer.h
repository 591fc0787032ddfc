#pragma once
// Blocks written to a stream (a pipe, a socket, a terminal, a file) in the order they are given,
// on a thread of its own, so that the caller reads and transforms the next block while the one
// before waits for room downstream. Memory is a fixed ring of blocks whatever the stream's
// length; the caller fills a block in place and hands it on.
//
// The writing thread holds the signals off. Into a pipe or a socket it waits in poll, together
// with a descriptor that ends the wait once the writer is destroyed, and writes no more than
// there is room for (RWF_NOWAIT, which leaves the descriptor's flags, shared with other
// processes, alone). Destroying the writer never waits for the thread, which writes a copy of
// the descriptor and ends on its own. The caller waits in slices and calls its idle hook between
// them, the place to act on a break.
//
// Every write but the last ends on a page boundary of the stream (counted from `offset`, where
// the stream stood when the writer began): a pipe's pages then hold the stream as a reader
// downstream stores it, and that reader's copies into its file stay aligned, which decides the
// speed of `... | cat >FILE`. Bytes handed on past the last boundary wait at the start of the
// next block, or for finish().

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace quillmar {

// The unit of the writes into a pipe: its pages.
[[nodiscard]] std::size_t streamPageBytes();

class OrderedWriter {
  public:
    // Writes a copy of `fd` (not owned), through `blocks` blocks of `blockBytes`; `offset` bytes
    // of the stream are already written.
    OrderedWriter(int fd, std::size_t blockBytes, std::size_t blocks = 3, std::uint64_t offset = 0);
    ~OrderedWriter();
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // The next block to fill, once its bytes before are written: what is left of it after the
    // bytes still waiting for their page's end. `idle` is called at least every WaitSliceMs
    // meanwhile and may throw. Empty once a write failed (see failure()).
    [[nodiscard]] std::span<std::uint8_t> next(const std::function<void()>& idle);
    // Hands the first `size` bytes of the span next() gave on to be written.
    void write(std::size_t size);
    // Writes what is still waiting, and waits until every byte handed on is written; the code of
    // the first failed write, or 0.
    [[nodiscard]] int finish(const std::function<void()>& idle);
    // The code of the first failed write, or 0: the blocks after it are not written.
    [[nodiscard]] int failure() const;

  private:
    class Ring;
    std::shared_ptr<Ring> ring_;
};

}  // namespace quillmar
