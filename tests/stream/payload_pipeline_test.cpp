// The overlapped file path: order, the bytes kept before a failure, and the waiting caller.
#include "stream/payload_pipeline.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cipher/worker_pool.h"
#include "files/output_file.h"
#include "tests/support/scratch_directory.h"

namespace quillmar {
namespace {

using test::Bytes;

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return b;
}

class PipelineTest : public ::testing::Test {
  protected:
    void openBoth(const Bytes& content, const std::string& outputName) {
        test::writeFile(scratch / "in", content);
        ASSERT_TRUE(input.open((scratch / "in").string()));
        ASSERT_TRUE(output.open(outputName, 0644, UnfinishedNewOutput::Keep));
    }
    void TearDown() override {
        (void)input.close();
        (void)output.commit();
    }

    // A transform that shows the order: each byte plus the number of its block.
    PipelineHooks numberingHooks() {
        return {[this](std::span<std::uint8_t> block) {
                    for (auto& b : block) {
                        b = static_cast<std::uint8_t>(b + blocks);
                    }
                    ++blocks;
                },
                [this](std::uint64_t written) { reports.push_back(written); }, [] {}};
    }
    Bytes numbered(Bytes bytes) const {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(bytes[i] + i / PipelineBlockBytes);
        }
        return bytes;
    }

    test::ScratchDirectory scratch;
    InputFile input;
    OutputFile output;
    int blocks = 0;
    std::vector<std::uint64_t> reports;
};

TEST_F(PipelineTest, BlocksArriveInOrderAroundTheRing) {
    const std::size_t n = (PipelineBlocks + 2) * PipelineBlockBytes + 5;
    const Bytes content = pattern(n);
    openBoth(content, (scratch / "out").string());
    EXPECT_EQ(runPipeline(input, output.file(), n, numberingHooks()).end, PipelineEnd::Done);
    (void)output.commit();
    EXPECT_TRUE(test::readFile(scratch / "out") == numbered(content));
    ASSERT_EQ(reports.size(), PipelineBlocks + 3);
    EXPECT_EQ(reports.front(), PipelineBlockBytes);
    EXPECT_EQ(reports.back(), n);
}

// The file ends before the count: what was read is still transformed and written, and the
// read's code comes back to the caller.
TEST_F(PipelineTest, AShortInputKeepsEveryByteReadBeforeIt) {
    const std::size_t n = 2 * PipelineBlockBytes + 100;
    const Bytes content = pattern(n);
    openBoth(content, (scratch / "out").string());
    const PipelineResult result =
        runPipeline(input, output.file(), n + 3 * PipelineBlockBytes, numberingHooks());
    EXPECT_EQ(result.end, PipelineEnd::ReadFailed);
    EXPECT_EQ(result.code, ReadPastEnd);
    (void)output.commit();
    EXPECT_TRUE(test::readFile(scratch / "out") == numbered(content));
    EXPECT_EQ(reports.back(), n);
}

TEST_F(PipelineTest, AFailedWriteStopsEverythingWithItsCode) {
    const std::size_t n = 3 * PipelineBlockBytes;
    openBoth(pattern(n), "/dev/full");
    const PipelineResult result = runPipeline(input, output.file(), n, numberingHooks());
    EXPECT_EQ(result.end, PipelineEnd::WriteFailed);
    EXPECT_EQ(result.code, WriteIncomplete);
    EXPECT_TRUE(reports.empty());
}

// While a block takes long, the caller is called back every slice: a break is acted on soon.
TEST_F(PipelineTest, TheWaitingCallerIsCalledBackEverySlice) {
    const std::size_t n = 2 * PipelineBlockBytes;
    openBoth(pattern(n), (scratch / "out").string());
    std::atomic<int> idle = 0;
    const PipelineHooks hooks{[](std::span<std::uint8_t>) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                              },
                              [](std::uint64_t) {}, [&] { ++idle; }};
    EXPECT_EQ(runPipeline(input, output.file(), n, hooks).end, PipelineEnd::Done);
    // 600 ms of transform in slices of WaitSliceMs, with room for a slow machine.
    EXPECT_GE(idle.load(), 600 / WaitSliceMs / 2);
}

// A break request ends the run from the idle hook by an exception: it reaches the caller with
// the other threads stopped and joined (a thread left running would end the process), and what
// was written before it stays written.
TEST_F(PipelineTest, AnExceptionFromAHookStopsTheThreadsAndReachesTheCaller) {
    struct Stop {};
    const std::size_t n = (PipelineBlocks + 4) * PipelineBlockBytes;
    const Bytes content = pattern(n);
    openBoth(content, (scratch / "out").string());
    std::atomic<int> transformed = 0;
    const PipelineHooks hooks{[&](std::span<std::uint8_t>) { ++transformed; },
                              [this](std::uint64_t written) { reports.push_back(written); },
                              [this] {
                                  if (!reports.empty()) {
                                      throw Stop{};
                                  }
                              }};
    EXPECT_THROW((void)runPipeline(input, output.file(), n, hooks), Stop);
    const int transformedAtTheEnd = transformed.load();
    EXPECT_LE(transformedAtTheEnd, static_cast<int>(PipelineBlocks) + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(transformed.load(), transformedAtTheEnd) << "a thread outlived the call";
    (void)output.commit();
    EXPECT_TRUE(test::readFile(scratch / "out") ==
                Bytes(content.begin(), content.begin() + PipelineBlockBytes));
}

// An allocation that fails on the transforming thread ends the call with it, not the process;
// the pipeline's threads are gone when it arrives.
TEST_F(PipelineTest, AnExceptionOnTheTransformThreadReachesTheCaller) {
    const std::size_t n = 3 * PipelineBlockBytes;
    openBoth(pattern(n), (scratch / "out").string());
    std::atomic<int> transformed = 0;
    const PipelineHooks hooks{[&](std::span<std::uint8_t>) {
                                  if (++transformed == 2) {
                                      throw std::bad_alloc();
                                  }
                              },
                              [](std::uint64_t) {}, [] {}};
    EXPECT_THROW((void)runPipeline(input, output.file(), n, hooks), std::bad_alloc);
    EXPECT_EQ(transformed.load(), 2);
}

// Whether the signals that the program acts on are held off on the calling thread.
bool handledSignalsHeldOff() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (const int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGTSTP, SIGWINCH}) {
        if (sigismember(&mask, n) != 1) {
            return false;
        }
    }
    return true;
}

// A signal must cut short the caller's waiting write, so that no other thread may take it: the
// reading and transforming threads and the engine's helpers hold every handled signal off.
TEST_F(PipelineTest, OnlyTheCallersThreadTakesTheHandledSignals) {
    WorkerPool pool(3);
    openBoth(pattern(3 * PipelineBlockBytes), (scratch / "out").string());
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::thread::id> open;  // threads that would take a signal
    const auto note = [&] {
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        if (!handledSignalsHeldOff()) {
            open.push_back(std::this_thread::get_id());
        }
    };
    bool callerTakesThem = false;
    const PipelineHooks hooks{[&](std::span<std::uint8_t>) {
                                  note();
                                  pool.forEach(16, [&](std::size_t) {
                                      note();
                                      // Long enough that every helper takes a piece.
                                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                  });
                              },
                              [&](std::uint64_t) { callerTakesThem = !handledSignalsHeldOff(); },
                              [] {}};
    ASSERT_EQ(runPipeline(input, output.file(), 3 * PipelineBlockBytes, hooks).end,
              PipelineEnd::Done);
    EXPECT_TRUE(callerTakesThem);
    EXPECT_EQ(threads.count(caller), 0u);
    EXPECT_GE(threads.size(), 2u) << "the transform thread and a helper at least";
    EXPECT_TRUE(open.empty()) << open.size() << " pieces on threads that take signals";
}

}  // namespace
}  // namespace quillmar
