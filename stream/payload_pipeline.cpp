#include "stream/payload_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "process/signal_block.h"
#include "secrets/secret_buffer.h"

namespace quillmar {

namespace {

enum class SlotState { Free, Read, Transformed };

struct Slot {
    SecretBuffer bytes;  // plaintext going one way or the other
    std::size_t size = 0;
    int readFailure = 0;  // the code of a read that ended this block early
    SlotState state = SlotState::Free;
};

// The ring of blocks and who may touch which: a slot belongs to the reader while Free, to the
// transformer while Read and to the writer while Transformed; the mutex guards the states.
class Pipeline {
  public:
    Pipeline(InputFile& input, std::uint64_t count, const PipelineHooks& hooks)
        : input_(input), count_(count), hooks_(hooks), slots_(PipelineBlocks) {
        for (auto& s : slots_) {
            s.bytes = SecretBuffer(static_cast<std::size_t>(
                std::min<std::uint64_t>(PipelineBlockBytes, std::max<std::uint64_t>(count, 1))));
        }
    }

    ~Pipeline() = default;
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    PipelineResult run(ByteFile& output) {
        PipelineResult result{PipelineEnd::Done, 0};
        {
            Threads threads(*this);
            {
                // The signals are the caller's to take, whose write may be waiting on a pipe.
                const process::SignalBlock block;
                threads.start([this] { readLoop(); });
                threads.start([this] { transformLoop(); });
            }
            result = writeLoop(output);
        }
        // The first exception of the reading or transforming thread, once both are joined.
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return result;
    }

  private:
    // However the writing ends, with a result or by an exception out of a hook (a break request
    // ends the run from the idle hook), the other two threads are stopped and joined before the
    // blocks they work on go.
    class Threads {
      public:
        explicit Threads(Pipeline& pipeline) : pipeline_(pipeline) {}
        ~Threads() {
            pipeline_.stop();
            for (auto& t : threads_) {
                t.join();
            }
        }
        Threads(const Threads&) = delete;
        Threads& operator=(const Threads&) = delete;

        // An exception on the thread stops the pipeline and is kept for the caller.
        template <class Body>
        void start(Body&& body) {
            threads_.emplace_back([this, body = std::forward<Body>(body)] {
                try {
                    body();
                } catch (...) {
                    pipeline_.fail(std::current_exception());
                }
            });
        }

      private:
        Pipeline& pipeline_;
        std::vector<std::thread> threads_;
    };

    void fail(std::exception_ptr thrown) {
        {
            std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = thrown;
            }
            stopping_ = true;
        }
        changed_.notify_all();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    // Waits until the slot is in the state, or the pipeline stops (false).
    bool waitFor(Slot& slot, SlotState state) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || slot.state == state; });
        return slot.state == state && !stopping_;
    }

    void hand(Slot& slot, SlotState state) {
        {
            std::lock_guard lock(mutex_);
            slot.state = state;
        }
        changed_.notify_all();
    }

    void readLoop() {
        std::uint64_t left = count_;
        for (std::size_t i = 0; left > 0; i = (i + 1) % slots_.size()) {
            Slot& slot = slots_[i];
            if (!waitFor(slot, SlotState::Free)) {
                return;
            }
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, slot.bytes.size()));
            // Only this thread touches the input meanwhile; its failure goes to the writer
            // with the block.
            const FileRead read = input_.readBlock(slot.bytes.span().first(wanted));
            slot.size = read.done;
            slot.readFailure = read.code == ReadPastEnd ? 0 : read.code;
            left -= slot.size;
            const bool failed = slot.size < wanted;
            if (failed && slot.readFailure == 0) {
                slot.readFailure = ReadPastEnd;
            }
            hand(slot, SlotState::Read);
            if (failed) {
                return;
            }
        }
    }

    void transformLoop() {
        std::uint64_t left = count_;
        for (std::size_t i = 0; left > 0; i = (i + 1) % slots_.size()) {
            Slot& slot = slots_[i];
            if (!waitFor(slot, SlotState::Read)) {
                return;
            }
            hooks_.transform(slot.bytes.span().first(slot.size));
            left -= slot.size;
            const bool last = slot.readFailure != 0;
            hand(slot, SlotState::Transformed);
            if (last) {
                return;
            }
        }
    }

    // Waits for a transformed block, calling the idle hook every slice; false when another
    // thread failed.
    bool awaitTransformed(Slot& slot) {
        std::unique_lock lock(mutex_);
        while (slot.state != SlotState::Transformed) {
            if (failure_) {
                return false;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(WaitSliceMs));
            if (slot.state != SlotState::Transformed) {
                lock.unlock();
                hooks_.idle();
                lock.lock();
            }
        }
        return true;
    }

    PipelineResult writeLoop(ByteFile& output) {
        std::uint64_t written = 0;
        for (std::size_t i = 0; written < count_; i = (i + 1) % slots_.size()) {
            Slot& slot = slots_[i];
            if (!awaitTransformed(slot)) {
                break;
            }
            if (const int code = writeWhole(output, slot.bytes.span().first(slot.size));
                code != 0) {
                return {PipelineEnd::WriteFailed, code};
            }
            written += slot.size;
            hooks_.written(written);
            hooks_.idle();
            if (slot.readFailure != 0) {
                return {PipelineEnd::ReadFailed, slot.readFailure};
            }
            hand(slot, SlotState::Free);
        }
        return {PipelineEnd::Done, 0};
    }

    // Writes the block; a signal that cuts a write short is the idle hook's to act on (it may
    // end the run), and the write goes on with the bytes not yet taken.
    int writeWhole(ByteFile& output, std::span<const std::uint8_t> bytes) {
        for (;;) {
            const FileWrite w = output.writeBlock(bytes);
            if (w.code != EINTR) {
                return w.code;
            }
            bytes = bytes.subspan(w.done);
            hooks_.idle();
        }
    }

    InputFile& input_;
    std::uint64_t count_;
    const PipelineHooks& hooks_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::exception_ptr failure_;
};

}  // namespace

PipelineResult runPipeline(InputFile& input, ByteFile& output, std::uint64_t count,
                           const PipelineHooks& hooks) {
    if (count == 0) {
        return {PipelineEnd::Done, 0};
    }
    Pipeline pipeline(input, count, hooks);
    return pipeline.run(output);
}

}  // namespace quillmar
