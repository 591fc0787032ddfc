// Reading a stream ahead: every byte once and in order whatever the writer's and the reader's
// sizes, a short request answered without waiting for a whole chunk, the end and failures kept,
// and a reader that goes while its stream is silent. Writing one behind: every byte once and in
// order, the writes cut at the stream's pages, a failed write kept, and a writer that goes while
// its stream takes nothing.
#include "stream/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

#include "stream/ordered_writer.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/test_pipe.h"

namespace quillmar {
namespace {

using test::Bytes;

constexpr std::size_t Chunk = 4096;

using test::Pipe;

// Fails the test instead of waiting for ever: called every slice while the reader waits.
auto patience() {
    return [slices = 0]() mutable {
        if (++slices > 400) {
            throw std::runtime_error("waited 20 s for the stream");
        }
    };
}

struct Case {
    std::size_t length;
    std::size_t writeSize;
    std::size_t readSize;
};

class ReadAheadOrder : public ::testing::TestWithParam<Case> {};

TEST_P(ReadAheadOrder, EveryByteOnceInOrderThenTheEndForGood) {
    const auto [length, writeSize, readSize] = GetParam();
    Bytes sent(length);
    for (std::size_t i = 0; i < length; ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
    }
    Pipe pipe;
    std::thread writer([&] {
        for (std::size_t at = 0; at < length; at += writeSize) {
            EXPECT_TRUE(pipe.put(sent.data() + at, std::min(writeSize, length - at)));
        }
        pipe.closeWrite();
    });
    ReadAhead ahead(pipe.read, Chunk, 3);
    Bytes got;
    Bytes span(readSize);
    for (;;) {
        const process::Transfer t = ahead.read(span, patience());
        ASSERT_EQ(t.error, 0);
        // Short only at the end: a request is met up to a whole chunk.
        if (!t.ended) {
            ASSERT_GE(t.done, std::min(readSize, Chunk));
        }
        got.insert(got.end(), span.begin(), span.begin() + static_cast<std::ptrdiff_t>(t.done));
        if (t.ended) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(got, sent);
    const process::Transfer again = ahead.read(span, patience());
    EXPECT_EQ(again.done, 0u);
    EXPECT_TRUE(again.ended);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadAheadOrder,
                         ::testing::Values(Case{0, 1, 100}, Case{1, 1, 1},
                                           Case{Chunk, Chunk, Chunk}, Case{Chunk + 1, 7, Chunk},
                                           Case{10 * Chunk + 3, 1000, 3 * Chunk + 5},
                                           Case{5 * Chunk, 3 * Chunk, 17}));

TEST(ReadAhead, AShortRequestIsAnsweredWithoutAWholeChunk) {
    Pipe pipe;
    const std::uint8_t header[] = {'Q', 'M', '1', 9};
    ASSERT_TRUE(pipe.put(header, sizeof header));
    ReadAhead ahead(pipe.read, Chunk, 2);
    Bytes span(4);
    const process::Transfer t = ahead.read(span, patience());
    EXPECT_EQ(t.done, 4u);
    EXPECT_FALSE(t.ended);
    EXPECT_EQ(span, Bytes(header, header + 4));
}

TEST(ReadAhead, AFailedReadComesAfterTheBytesBeforeIt) {
    // A folder opened for reading polls as readable and fails every read.
    const test::ScratchDirectory scratch;
    const int folder = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    {
        ReadAhead ahead(folder, Chunk, 2);
        Bytes span(Chunk);
        const process::Transfer t = ahead.read(span, patience());
        EXPECT_EQ(t.done, 0u);
        EXPECT_EQ(t.error, EISDIR);
        EXPECT_EQ(ahead.read(span, patience()).error, EISDIR);
    }
    ::close(folder);
}

TEST(ReadAhead, ABreakWhileTheStreamIsSilentEndsTheWaitAndTheReader) {
    Pipe pipe;  // its writer stays open and writes nothing
    const std::uint8_t some[] = {1, 2, 3};
    ASSERT_TRUE(pipe.put(some, sizeof some));
    int slices = 0;
    EXPECT_THROW(
        {
            ReadAhead ahead(pipe.read, Chunk, 2);
            Bytes span(Chunk);
            (void)ahead.read(span, [&] {
                if (++slices == 2) {
                    throw std::runtime_error("break");
                }
            });
        },
        std::runtime_error);
    EXPECT_EQ(slices, 2);
}

// Blocks of every size written in order through a pipe whose reader is slow, then the pipe
// closed by its reader: the next write fails with its code and the writer hands out no more.
TEST(OrderedWriter, EveryByteOnceInOrderThenAFailedWriteForGood) {
    Pipe pipe;
    const Bytes sent = test::randomBytes(40 * Chunk + 11, 3);
    Bytes got;
    std::thread reader([&] {
        Bytes some(Chunk / 3);
        while (got.size() < sent.size()) {
            const ssize_t n = ::read(pipe.read, some.data(), some.size());
            ASSERT_GT(n, 0);
            got.insert(got.end(), some.begin(), some.begin() + n);
        }
    });
    {
        OrderedWriter behind(pipe.write, 8 * Chunk, 3);
        std::size_t at = 0;
        for (std::size_t size = 0; at < sent.size(); size = (size * 7 + 1) % (8 * Chunk + 1)) {
            const auto block = behind.next(patience());
            ASSERT_FALSE(block.empty());
            const std::size_t n = std::min(size, sent.size() - at);
            std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
            behind.write(n);
            at += n;
        }
        EXPECT_EQ(behind.finish(patience()), 0);
        reader.join();
        EXPECT_EQ(got, sent);

        // As both programs have it: a write into a pipe without a reader fails instead.
        struct IgnoredBrokenPipe {
            void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
            ~IgnoredBrokenPipe() { std::signal(SIGPIPE, before); }
        } ignored;
        ::close(pipe.read);
        pipe.read = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const auto block = behind.next(patience());
        ASSERT_FALSE(block.empty());
        behind.write(block.size());
        EXPECT_EQ(behind.finish(patience()), EPIPE);
        EXPECT_EQ(behind.failure(), EPIPE);
        EXPECT_TRUE(behind.next(patience()).empty());
    }
}

// Each write a record of its own: every write but the last ends on a page of the stream, counted
// from where it stood when the writer began, whatever the sizes handed on.
TEST(OrderedWriter, EveryWriteButTheLastEndsOnAPageOfTheStream) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    const std::size_t page = streamPageBytes();
    const std::uint64_t offset = page + 5;
    const Bytes sent = test::randomBytes(9 * page + 7, 4);
    Bytes got;
    std::vector<std::size_t> records;
    std::thread reader([&] {
        Bytes record(4 * page);
        for (;;) {
            const ssize_t n = ::recv(fds[1], record.data(), record.size(), 0);
            ASSERT_GE(n, 0);
            if (n == 0) {
                return;
            }
            records.push_back(static_cast<std::size_t>(n));
            got.insert(got.end(), record.begin(), record.begin() + n);
        }
    });
    {
        OrderedWriter behind(fds[0], 2 * page, 2, offset);
        const std::size_t sizes[] = {3, page, 0, page - 2, page + 1, 1, 2 * page};
        for (std::size_t at = 0, i = 0; at < sent.size(); ++i) {
            const auto block = behind.next(patience());
            ASSERT_GE(block.size(), page + 1);
            const std::size_t n = std::min({sizes[i % 7], block.size(), sent.size() - at});
            std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
            behind.write(n);
            at += n;
        }
        EXPECT_EQ(behind.finish(patience()), 0);
    }
    ::shutdown(fds[0], SHUT_WR);
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(got, sent);
    ASSERT_FALSE(records.empty());
    std::uint64_t position = offset;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        position += records[i];
        EXPECT_EQ(position % page, 0u) << "write " << i << " of " << records.size();
    }
}

// The pipe is full and its reader reads nothing: a break ends the wait for a free block, and
// the writer goes at once.
TEST(OrderedWriter, ABreakWhileTheStreamTakesNothingEndsTheWaitAndTheWriter) {
    Pipe pipe;
    int slices = 0;
    EXPECT_THROW(
        {
            OrderedWriter behind(pipe.write, 4 << 20, 2);
            for (;;) {
                const auto block = behind.next([&] {
                    if (++slices == 2) {
                        throw std::runtime_error("break");
                    }
                });
                behind.write(block.size());
            }
        },
        std::runtime_error);
    EXPECT_EQ(slices, 2);
}

}  // namespace
}  // namespace quillmar
