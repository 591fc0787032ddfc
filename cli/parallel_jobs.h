#pragma once
// Inside cli/ only. The small files of a tree run as jobs side by side, each on one thread of a
// set started once for the run, and handed back in the order they were given, each with its
// status and the messages it kept, for the run to print in the order of its files. At most a
// fixed number of jobs are given and not yet taken back, so that memory stays bounded however
// many files the tree holds.
//
// The threads are started with the handled signals held off (process/signal_block.h): a break or
// a termination reaches only the run's own thread, and the jobs see it at their next check.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "cli/job_messages.h"

namespace quillmar::cli {

class ParallelJobs {
  public:
    // Writes its messages into the given ones and returns the job's status; may throw.
    using Job = std::function<ExitStatus(JobMessages&)>;

    struct Done {
        ExitStatus status = ExitStatus::Success;
        JobMessages messages;
        std::exception_ptr thrown;  // what the job threw (an interruption), if anything
    };

    // At most `threads` jobs run at once, and `mostGiven` are given and not yet taken back.
    ParallelJobs(unsigned threads, std::size_t mostGiven);
    // The jobs not yet started are dropped; those running end first (a break ends them at their
    // next check), with what they leave as they unwind.
    ~ParallelJobs();
    ParallelJobs(const ParallelJobs&) = delete;
    ParallelJobs& operator=(const ParallelJobs&) = delete;

    // The threads a run on this machine is given: one for every processor, within the bound
    // of what the crash handler can clean up after at once (process/signal_policy.h).
    static unsigned threadsForThisMachine();

    bool empty() const;
    // Whether a job given now would pass the bound.
    bool full() const;
    void give(Job job);
    // Waits until the oldest job given is done and hands it back. poll is called while it waits,
    // at least every few hundredths of a second, and may throw (a break); the job then stays.
    Done takeOldest(const std::function<void()>& poll);

  private:
    struct Entry {
        Job job;
        Done done;
        bool finished = false;
    };

    void work();

    const unsigned threads_;
    const std::size_t mostGiven_;
    mutable std::mutex mutex_;
    std::condition_variable toStart_;
    std::condition_variable finished_;
    std::deque<std::unique_ptr<Entry>> given_;  // the oldest first
    std::size_t started_ = 0;                   // of given_, from the front
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quillmar::cli
