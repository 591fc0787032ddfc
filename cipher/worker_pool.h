#pragma once
// A fixed set of threads that share out the pieces of one job at a time.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmar {

class WorkerPool {
  public:
    // `threads` helpers besides the calling thread, which works too; 0 runs everything on it.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // One helper for every processor the program may run on, less the caller.
    static unsigned helpersForThisMachine();

    // Everyone who works on a job: the helpers and the caller.
    unsigned workers() const { return static_cast<unsigned>(helpers_.size()) + 1; }

    // Runs piece(i) for every i below count, spread over the workers, and returns when all have
    // run. One job at a time: the pool is not to be shared by threads that call this at once.
    // When a piece throws, on any thread, the pieces not yet started are dropped and the first
    // exception is thrown here once every piece that started has finished.
    void forEach(std::size_t count, const std::function<void(std::size_t)>& piece);

  private:
    void helperLoop();
    void work();

    std::mutex mutex_;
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
