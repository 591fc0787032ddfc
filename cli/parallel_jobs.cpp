#include "cli/parallel_jobs.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "cipher/worker_pool.h"
#include "process/signal_block.h"
#include "process/signal_policy.h"

namespace quillmar::cli {

namespace {

// How long the run's thread waits for a job before it looks for a break itself.
constexpr auto PollEvery = std::chrono::milliseconds(50);

}  // namespace

ParallelJobs::ParallelJobs(unsigned threads, std::size_t mostGiven)
    : threads_(std::max(threads, 1u)), mostGiven_(std::max<std::size_t>(mostGiven, 1)) {}

ParallelJobs::~ParallelJobs() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        given_.erase(given_.begin() + static_cast<std::ptrdiff_t>(started_), given_.end());
    }
    toStart_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

unsigned ParallelJobs::threadsForThisMachine() {
    // Each running job holds at most one unfinished file; one slot is left for the run's own.
    constexpr auto mostThreads =
        static_cast<unsigned>(process::SignalState::UnfinishedSlotCount / 2);
    return std::clamp(WorkerPool::helpersForThisMachine() + 1, 1u, mostThreads);
}

bool ParallelJobs::empty() const {
    const std::lock_guard lock(mutex_);
    return given_.empty();
}

bool ParallelJobs::full() const {
    const std::lock_guard lock(mutex_);
    return given_.size() >= mostGiven_;
}

void ParallelJobs::give(Job job) {
    auto entry = std::make_unique<Entry>();
    entry->job = std::move(job);
    {
        const std::lock_guard lock(mutex_);
        given_.push_back(std::move(entry));
        // A thread for each job waiting, up to the bound: a run of few files starts few.
        if (workers_.size() < std::min<std::size_t>(threads_, given_.size())) {
            const process::SignalBlock held;
            workers_.emplace_back([this] { work(); });
        }
    }
    toStart_.notify_one();
}

ParallelJobs::Done ParallelJobs::takeOldest(const std::function<void()>& poll) {
    std::unique_lock lock(mutex_);
    while (!given_.front()->finished) {
        lock.unlock();
        poll();
        lock.lock();
        finished_.wait_for(lock, PollEvery, [this] { return given_.front()->finished; });
    }
    Done done = std::move(given_.front()->done);
    given_.pop_front();
    --started_;
    return done;
}

void ParallelJobs::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        toStart_.wait(lock, [this] { return stopping_ || started_ < given_.size(); });
        if (stopping_) {
            return;
        }
        Entry& entry = *given_[started_++];
        lock.unlock();
        try {
            entry.done.status = entry.job(entry.done.messages);
        } catch (...) {
            entry.done.thrown = std::current_exception();
        }
        // What the job held goes before the run hears of its end.
        entry.job = nullptr;
        lock.lock();
        entry.finished = true;
        finished_.notify_all();
    }
}

}  // namespace quillmar::cli
