#pragma once
// The key of a run and the engine that uses it, made once for every file of the run and for
// both programs alike: the password's evolved key in secret memory, wiped however the run ends,
// and one worker pool for every core.

#include <cstdint>
#include <span>
#include <utility>

#include "cipher/key_schedule.h"
#include "cipher/worker_pool.h"
#include "container/container_operation.h"
#include "secrets/locked.h"

namespace quillmar {

class RunKey {
  public:
    // No password: a blank key, for a run that reads no container's payload (info).
    RunKey() : passwordLength_(0) {}
    explicit RunKey(std::span<const std::uint8_t> password) : passwordLength_(lengthOf(password)) {
        makeKey(*key_, password);
    }
    // With the key schedule's progress, as the menu program shows it (cipher/key_schedule.h).
    template <std::invocable<int> OnKeyByte, std::invocable<> OnKeyInitialised,
              GenerationObserver Observer>
    RunKey(std::span<const std::uint8_t> password, OnKeyByte&& onKeyByte,
           OnKeyInitialised&& onKeyInitialised, Observer& observer)
        : passwordLength_(lengthOf(password)) {
        makeKey(*key_, password, std::forward<OnKeyByte>(onKeyByte),
                std::forward<OnKeyInitialised>(onKeyInitialised), observer);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    // For every file of the run, one at a time: the pool shares each file's payload out.
    [[nodiscard]] ContainerKey containerKey() { return containerKey({bestKernel(), &pool_}); }
    // For a file run as one of many side by side (small files of a tree): the key is shared,
    // the engine is the job's own (without a pool, the job's thread does all of its work).
    [[nodiscard]] ContainerKey containerKey(EngineSettings engine) const {
        return {*key_, passwordLength_, engine};
    }
    WorkerPool& pool() { return pool_; }

  private:
    // A password is never longer than the format's length byte holds (checked where it is read).
    static std::uint8_t lengthOf(std::span<const std::uint8_t> password) {
        return static_cast<std::uint8_t>(password.size());
    }

    const Locked<KeyBlock> key_;
    std::uint8_t passwordLength_;
    // Made once the key is: the pool's threads are not started for a password that fails.
    WorkerPool pool_{WorkerPool::helpersForThisMachine()};
};

}  // namespace quillmar
