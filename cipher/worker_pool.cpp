#include "cipher/worker_pool.h"

#include <sched.h>

#include "cipher/stack_scrub.h"
#include "process/signal_block.h"

namespace quillmar {

WorkerPool::WorkerPool(unsigned threads) {
    helpers_.reserve(threads);
    // The signals are the caller's to take: a helper never cuts the caller's waiting call short.
    const process::SignalBlock block;
    for (unsigned i = 0; i < threads; ++i) {
        helpers_.emplace_back([this] { helperLoop(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : helpers_) {
        t.join();
    }
}

unsigned WorkerPool::helpersForThisMachine() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cpus = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        cpus = CPU_COUNT(&allowed);
    }
    if (cpus <= 0) {
        cpus = static_cast<int>(std::thread::hardware_concurrency());
    }
    return cpus > 1 ? static_cast<unsigned>(cpus - 1) : 0u;
}

// Takes pieces until none is left; the lock is dropped while a piece runs.
void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    while (next_ < count_) {
        const std::size_t i = next_++;
        const auto* piece = piece_;
        lock.unlock();
        (*piece)(i);
        lock.lock();
        if (--unfinished_ == 0) {
            done_.notify_all();
        }
    }
}

void WorkerPool::helperLoop() {
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
            if (stopping_) {
                return;
            }
            seen = job_;
        }
        work();
        scrubStack();
    }
}

void WorkerPool::forEach(std::size_t count, const std::function<void(std::size_t)>& piece) {
    if (count == 0) {
        return;
    }
    if (count == 1 || helpers_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            piece(i);
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        piece_ = &piece;
        count_ = count;
        next_ = 0;
        unfinished_ = count;
        ++job_;
    }
    wake_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    piece_ = nullptr;
    count_ = 0;
}

}  // namespace quillmar
