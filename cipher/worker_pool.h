#pragma once
// A set of threads that share out the pieces of a job. The threads are started only when a job
// first has pieces for them, and no more than it has: a call that never shares out its work
// costs no thread at all.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmar {

class WorkerPool {
  public:
    // At most `helpers` threads besides the calling thread, which works too; 0 runs everything
    // on it.
    explicit WorkerPool(unsigned helpers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // One helper for every processor the program may run on, less the caller.
    static unsigned helpersForThisMachine();

    // The most who work on a job: the helpers allowed and the caller.
    unsigned workers() const { return maxHelpers_ + 1; }

    // How many to put on a run of `bytes`: one for every BytesPerWorker and one more, at most
    // workers(). Starting a thread and its block costs more than it gains on less; on more, the
    // workers' reads and transforms keep the one write at a time that the output takes busy
    // (encrypting a file of 16 MiB took 1.5 times as long as cp on one worker, 0.8 on four, and
    // no less on six, which cost more processor time).
    static constexpr std::uint64_t BytesPerWorker = std::uint64_t{4} << 20;
    unsigned workersFor(std::uint64_t bytes) const;

    // The helper threads started so far.
    unsigned helpersStarted() const;

    // Runs piece(i) for every i below count, spread over the workers, and returns when all have
    // run. Threads may call this at once: a call that finds the pool at another's job runs its
    // pieces on its own thread, side by side with it. When a piece throws, on any thread, the
    // pieces not yet started are dropped and the first exception is thrown here once every
    // piece that started has finished.
    void forEach(std::size_t count, const std::function<void(std::size_t)>& piece);

  private:
    void helperLoop();
    void work();
    void startHelpers(unsigned wanted);

    const unsigned maxHelpers_;
    std::mutex busy_;  // held by the caller whose job the pool runs
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* piece_ = nullptr;
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::size_t unfinished_ = 0;
    unsigned long job_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> helpers_;
};

}  // namespace quillmar
