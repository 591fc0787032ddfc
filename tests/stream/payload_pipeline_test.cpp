// The overlapped file path: order, the bytes kept before a failure, and the waiting caller.
#include "stream/payload_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
        bindFile(input, (scratch / "in").string());
        openForReading(input);
        ASSERT_EQ(takeFailure(input), 0);
        ASSERT_TRUE(output.open(outputName, 0644, UnfinishedNewOutput::Keep));
    }
    void TearDown() override {
        closeFile(input);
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
    ByteFile input;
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
// read's code comes back to the caller, and nothing is left noted on either file.
TEST_F(PipelineTest, AShortInputKeepsEveryByteReadBeforeIt) {
    const std::size_t n = 2 * PipelineBlockBytes + 100;
    const Bytes content = pattern(n);
    openBoth(content, (scratch / "out").string());
    const PipelineResult result =
        runPipeline(input, output.file(), n + 3 * PipelineBlockBytes, numberingHooks());
    EXPECT_EQ(result.end, PipelineEnd::ReadFailed);
    EXPECT_EQ(result.code, ReadPastEnd);
    EXPECT_EQ(input.pendingFailure(), 0);
    EXPECT_EQ(output.file().pendingFailure(), 0);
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

}  // namespace
}  // namespace quillmar
