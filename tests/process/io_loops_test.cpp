// The whole-buffer loops hand a signal back instead of retrying it: a write that waits on a full
// pipe comes back with what it wrote, and the caller decides whether to go on.
#include "process/io_loops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_pipe.h"

namespace quillmar::process {
namespace {

// The handler has to exist even though it does nothing: by default SIGUSR1 would end the process,
// and an ignored signal would not interrupt the write.
void nothing(int) {}

using test::Pipe;

TEST(IoLoops, ASignalCutsAWaitingWriteShortAndTheRestFollowsOnTheNextCall) {
    struct sigaction action {};
    action.sa_handler = nothing;  // no SA_RESTART
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    Pipe pipe;
    const int capacity = ::fcntl(pipe.write, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(capacity) * 3, 0x5A);

    Transfer first;
    pid_t writerTid = 0;
    std::atomic<bool> started = false;
    std::thread writer([&] {
        writerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        started = true;
        first = writeAll(pipe.write, bytes);
    });
    while (!started) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(test::waitUntilBlockedIn(writerTid, SYS_write, std::chrono::seconds(10)));
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    writer.join();
    EXPECT_EQ(first.error, EINTR);
    EXPECT_EQ(first.done, static_cast<std::size_t>(capacity));

    // Once the reader takes what waits, the rest goes through.
    std::thread reader([&] {
        std::vector<std::uint8_t> sink(bytes.size());
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(pipe.read, sink.data() + got, sink.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(got, bytes.size());
    });
    const Transfer rest = writeAll(pipe.write, std::span(bytes).subspan(first.done));
    reader.join();
    EXPECT_EQ(rest.error, 0);
    EXPECT_EQ(first.done + rest.done, bytes.size());
    ::sigaction(SIGUSR1, &before, nullptr);
}

TEST(IoLoops, AReadTakesAtLeastWhatIsAskedOrTheEnd) {
    Pipe pipe;
    ASSERT_EQ(::write(pipe.write, "abcdef", 6), 6);
    std::vector<std::uint8_t> buffer(16);
    const Transfer some = readAtLeast(pipe.read, buffer, 4);
    EXPECT_GE(some.done, 4u);
    EXPECT_FALSE(some.ended);
    pipe.closeWrite();
    const Transfer rest = readAtLeast(pipe.read, std::span(buffer).subspan(some.done), 16);
    EXPECT_EQ(some.done + rest.done, 6u);
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(rest.error, 0);
}

}  // namespace
}  // namespace quillmar::process
