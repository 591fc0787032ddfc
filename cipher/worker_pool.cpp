#include "cipher/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "cipher/stack_scrub.h"
#include "process/signal_block.h"

namespace quillmar {

WorkerPool::WorkerPool(unsigned helpers) : maxHelpers_(helpers) {}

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

unsigned WorkerPool::workersFor(std::uint64_t bytes) const {
    const std::uint64_t wanted = 1 + bytes / BytesPerWorker;
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, workers()));
}

unsigned WorkerPool::helpersStarted() const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(helpers_.size());
}

// Called with the pool's job lock held, so that only one caller grows the pool at a time.
void WorkerPool::startHelpers(unsigned wanted) {
    wanted = std::min(wanted, maxHelpers_);
    std::lock_guard lock(mutex_);
    if (helpers_.size() >= wanted) {
        return;
    }
    helpers_.reserve(wanted);
    // The signals are the caller's to take: a helper never cuts the caller's waiting call short.
    const process::SignalBlock block;
    while (helpers_.size() < wanted) {
        helpers_.emplace_back([this] { helperLoop(); });
    }
}

// Takes pieces until none is left; the lock is dropped while a piece runs. A piece that throws
// ends the job: the pieces not yet taken are dropped, and the first exception goes to the caller.
void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    while (next_ < count_) {
        const std::size_t i = next_++;
        const auto* piece = piece_;
        lock.unlock();
        std::exception_ptr thrown;
        try {
            (*piece)(i);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown) {
            if (!failure_) {
                failure_ = thrown;
            }
            unfinished_ -= count_ - next_;
            next_ = count_;
        }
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
    std::unique_lock job(busy_, std::defer_lock);
    if (count == 1 || maxHelpers_ == 0 || !job.try_lock()) {
        for (std::size_t i = 0; i < count; ++i) {
            piece(i);
        }
        return;
    }
    startHelpers(static_cast<unsigned>(std::min<std::size_t>(count - 1, maxHelpers_)));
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
    // Every piece taken has finished: no helper touches the function or its captures after this.
    done_.wait(lock, [&] { return unfinished_ == 0; });
    piece_ = nullptr;
    count_ = 0;
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

}  // namespace quillmar
