// The piece-owning file path with a transform of its own that chains on the byte before, as the
// cipher does: places, the waits for the piece before, the sums, and how an early end leaves the
// output. The cipher's pieces are held to the one-byte loop in the cipher tests and the fuzzer.
#include "stream/piece_transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>

#include "files/output_file.h"
#include "tests/support/scratch_directory.h"

namespace quillmar {
namespace {

using test::Bytes;

// out[j] = in[j] + in[j - 1] + position: each byte needs the one before, which a piece's
// lead-in gives, except for the pieces that `refuse` picks, which wait for the piece before, or
// with `mapped` give the byte after them at once and are done once the byte before is known.
struct Chained {
    std::uint8_t start = 0x5A;  // the byte before the run
    std::function<bool(std::uint64_t at)> refuse = [](std::uint64_t) { return false; };
    bool mapped = false;

    std::uint32_t apply(std::uint64_t at, std::uint8_t before,
                        std::span<std::uint8_t> piece) const {
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < piece.size(); ++j) {
            const std::uint8_t p = piece[j];
            piece[j] = static_cast<std::uint8_t>(p + before + at + j);
            before = p;
            sum += p;
        }
        return sum;
    }

    PieceWork work(std::size_t pieceBytes) const {
        PieceWork w;
        w.pieceBytes = pieceBytes;
        w.leadIn = 1;
        w.transform = [this](std::uint64_t at, std::span<const std::uint8_t> before,
                             std::span<std::uint8_t> piece) -> std::optional<std::uint32_t> {
            if (at > 0 && refuse(at)) {
                return std::nullopt;
            }
            return apply(at, before.empty() ? start : before.back(), piece);
        };
        w.transformAfter = [this](std::uint64_t at, std::uint8_t plain,
                                  std::span<std::uint8_t> piece) {
            return apply(at, plain, piece);
        };
        if (mapped) {
            w.mapChain = [this](std::uint64_t at, std::span<std::uint8_t> piece) {
                const std::uint8_t last = piece.back();
                return PieceChain{
                    [last](std::uint8_t) { return last; },
                    [this, at, piece](std::uint8_t before) { return apply(at, before, piece); }};
            };
        }
        return w;
    }

    Bytes expected(Bytes bytes) const {
        apply(0, start, bytes);
        return bytes;
    }
};

std::uint32_t sumOf(const Bytes& b) {
    std::uint32_t s = 0;
    for (const auto x : b) {
        s += x;
    }
    return s;
}

class PieceTransferTest : public ::testing::Test {
  protected:
    // The input holds a header before the run, the output has one already waiting in its
    // buffer: both runs start where the files stand.
    void openBoth(const Bytes& payload) {
        Bytes content = test::toBytes("HEAD");
        content.insert(content.end(), payload.begin(), payload.end());
        content.push_back(0xEE);  // a trailer after the run
        test::writeFile(scratch / "in", content);
        ASSERT_TRUE(input.open((scratch / "in").string()));
        for (int i = 0; i < 4; ++i) {
            (void)input.readByte();
        }
        ASSERT_TRUE(output.open((scratch / "out").string(), 0644, UnfinishedNewOutput::Keep));
        ASSERT_EQ(output.file().writeBlock(test::toBytes("QM")).code, 0);
        ASSERT_TRUE(piecesFit(input, output.file()));
    }
    void TearDown() override {
        (void)input.close();
        (void)output.commit();
    }
    Bytes outputAfterCommit() {
        EXPECT_TRUE(output.commit());
        return test::readFile(scratch / "out");
    }

    test::ScratchDirectory scratch;
    InputFile input;
    OutputFile output;
    std::vector<std::uint64_t> reports;
    PieceHooks hooks{[this](std::uint64_t n) { reports.push_back(n); }, [] {}};
};

TEST_F(PieceTransferTest, EveryPieceLandsInItsPlaceWithTheRunsSums) {
    constexpr std::size_t piece = 4096;
    struct Case {
        std::size_t count;
        unsigned workers;
        bool someWait;
        bool mapped = false;
        bool dropping = false;     // lets the cache go of what it wrote, as a run too large for it
        std::size_t smallest = 0;  // smaller pieces while there are few a worker
    };
    for (const Case c :
         {Case{1, 4, false}, Case{piece - 1, 1, false}, Case{piece, 4, true},
          Case{piece + 1, 2, true}, Case{13 * piece + 77, 1, true}, Case{13 * piece + 77, 8, false},
          Case{13 * piece + 77, 8, true}, Case{piece + 1, 2, true, true},
          Case{13 * piece + 77, 1, true, true}, Case{13 * piece + 77, 8, true, true},
          Case{100 * piece + 7, 4, true, false, true},
          Case{5 * piece + 77, 1, true, false, false, piece / 4},
          Case{13 * piece + 77, 8, true, true, false, piece / 4}}) {
        const std::string where = std::to_string(c.count) + " bytes, " + std::to_string(c.workers) +
                                  " workers" + (c.someWait ? ", some waiting" : "") +
                                  (c.mapped ? ", mapped" : "") + (c.dropping ? ", dropping" : "") +
                                  (c.smallest != 0 ? ", cut finer" : "");
        TearDown();
        const Bytes payload = test::randomBytes(c.count, c.count);
        openBoth(payload);
        Chained chained;
        chained.mapped = c.mapped;
        if (c.someWait) {
            chained.refuse = [](std::uint64_t at) { return at / piece % 3 != 0; };
        }
        reports.clear();
        PieceWork work = chained.work(piece);
        if (c.dropping) {
            work.dropWrittenPast = 0;
        }
        if (c.smallest != 0) {
            work.smallestPieceBytes = c.smallest;
        }
        const PieceResult r = transferPieces(input, output.file(), c.count, work, c.workers, hooks);
        ASSERT_EQ(r.end, PipelineEnd::Done) << where;
        EXPECT_EQ(r.plainSum, sumOf(payload)) << where;
        EXPECT_EQ(r.firstPlain, payload.front()) << where;
        EXPECT_EQ(r.lastPlain, payload.back()) << where;
        EXPECT_EQ(reports.back(), c.count) << where;
        // Each file stands after the run: the trailer is read next and written after it.
        EXPECT_EQ(input.readByte().byte, 0xEE) << where;
        EXPECT_EQ(output.file().writeByte(0xEE).code, 0);
        Bytes expected = test::toBytes("QM");
        const Bytes body = chained.expected(payload);
        expected.insert(expected.end(), body.begin(), body.end());
        expected.push_back(0xEE);
        ASSERT_TRUE(outputAfterCommit() == expected) << where;
    }
}

// A piece larger than one write goes out in several, each at its place, the last one short.
TEST_F(PieceTransferTest, PiecesLargerThanAWriteLandWhole) {
    constexpr std::size_t piece = 2 * PieceWriteBytes + 4097;
    for (const unsigned workers : {1u, 3u}) {
        TearDown();
        const Bytes payload = test::randomBytes(3 * piece + 5, workers);
        openBoth(payload);
        const PieceResult r = transferPieces(input, output.file(), payload.size(),
                                             Chained{}.work(piece), workers, hooks);
        ASSERT_EQ(r.end, PipelineEnd::Done) << workers;
        EXPECT_EQ(r.plainSum, sumOf(payload)) << workers;
        Bytes expected = test::toBytes("QM");
        const Bytes body = Chained{}.expected(payload);
        expected.insert(expected.end(), body.begin(), body.end());
        ASSERT_TRUE(outputAfterCommit() == expected) << workers;
    }
}

// A write that stops inside a piece, after some of its writes went out: the output keeps every
// byte written in a row, up to the size limit, and the failure is the write's.
TEST_F(PieceTransferTest, AWriteStoppedInsideAPieceKeepsTheBytesBeforeIt) {
    constexpr std::size_t piece = 3 * PieceWriteBytes;
    const Bytes payload = test::randomBytes(4 * piece, 8);
    openBoth(payload);
    // In the second piece's second write (the first piece ends two bytes short of a whole one).
    const std::size_t limit = piece + PieceWriteBytes + 1000;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct sigaction ignore {};
    struct sigaction was {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &was), 0);
    const rlimit limited{limit, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const PieceResult r =
        transferPieces(input, output.file(), payload.size(), Chained{}.work(piece), 3, hooks);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &was, nullptr), 0);
    EXPECT_EQ(r.end, PipelineEnd::WriteFailed);
    EXPECT_NE(r.code, 0);
    const Bytes body = Chained{}.expected(payload);
    Bytes expected = test::toBytes("QM");
    expected.insert(expected.end(), body.begin(),
                    body.begin() + static_cast<std::ptrdiff_t>(limit - 2));
    EXPECT_TRUE(outputAfterCommit() == expected);
}

// The input ends before the run: the read's code, and the output ends after the pieces before
// the first one missing, with nothing of a later piece left past them.
TEST_F(PieceTransferTest, AShortInputEndsTheOutputAfterThePiecesInARow) {
    constexpr std::size_t piece = 4096;
    const Bytes payload = test::randomBytes(5 * piece + 10, 3);
    openBoth(payload);
    const PieceResult r =
        transferPieces(input, output.file(), 9 * piece, Chained{}.work(piece), 4, hooks);
    EXPECT_EQ(r.end, PipelineEnd::ReadFailed);
    EXPECT_EQ(r.code, ReadPastEnd);
    // The input's last byte, the trailer, belongs to the payload as the run reads it.
    Bytes withTrailer = payload;
    withTrailer.push_back(0xEE);
    const Bytes body = Chained{}.expected(withTrailer);
    // The first piece ends where the output, two bytes in, reaches a whole piece; the sixth
    // piece is the first that the input does not fill.
    const std::size_t kept = (piece - 2) + 4 * piece;
    Bytes expected = test::toBytes("QM");
    expected.insert(expected.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(kept));
    EXPECT_TRUE(outputAfterCommit() == expected);
}

TEST_F(PieceTransferTest, AFailedWriteComesBackWithItsCode) {
    const Bytes payload = test::randomBytes(20000, 4);
    test::writeFile(scratch / "in", payload);
    ASSERT_TRUE(input.open((scratch / "in").string()));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // /dev/full is no plain file: the file path never picks it; the call itself reports.
    EXPECT_FALSE(piecesFit(input.descriptor(), full));
    const PieceResult r = transferPieces(input.descriptor(), 0, full, 0, payload.size(),
                                         Chained{}.work(4096), 3, hooks);
    ::close(full);
    EXPECT_EQ(r.end, PipelineEnd::WriteFailed);
    EXPECT_EQ(r.code, WriteIncomplete);
}

// A break request ends the run from the idle hook by an exception, which reaches the caller
// with the workers joined and the output ending after the pieces written in a row.
TEST_F(PieceTransferTest, AnExceptionFromTheIdleHookStopsTheWorkers) {
    struct Stop {};
    constexpr std::size_t piece = 4096;
    const Bytes payload = test::randomBytes(40 * piece, 5);
    openBoth(payload);
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> transformed = 0;
    Chained chained;
    PieceWork work = chained.work(piece);
    auto plain = work.transform;
    auto plainAfter = work.transformAfter;
    // The third piece (the first one ends where the output reaches a whole piece) holds its
    // worker until the caller has been called back, whether it is led in or follows the piece
    // before, done already.
    const auto hold = [&](std::uint64_t at) {
        if (at == (piece - 2) + piece) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return released; });
        }
        ++transformed;
    };
    work.transform = [&](std::uint64_t at, std::span<const std::uint8_t> before,
                         std::span<std::uint8_t> bytes) {
        hold(at);
        return plain(at, before, bytes);
    };
    work.transformAfter = [&](std::uint64_t at, std::uint8_t plainBefore,
                              std::span<std::uint8_t> bytes) {
        hold(at);
        return plainAfter(at, plainBefore, bytes);
    };
    const PieceHooks stopping{[](std::uint64_t) {},
                              [&] {
                                  {
                                      std::lock_guard lock(m);
                                      released = true;
                                  }
                                  cv.notify_all();
                                  throw Stop{};
                              }};
    EXPECT_THROW((void)transferPieces(input, output.file(), payload.size(), work, 3, stopping),
                 Stop);
    const int atTheEnd = transformed.load();
    const Bytes out = outputAfterCommit();
    // The pieces before the held one at least, whole, with nothing of a piece after a gap: the
    // output ends where a piece does (the held one, released as the exception leaves, may still
    // be written, and with it every piece).
    ASSERT_GE(out.size(), 2 * piece);
    ASSERT_TRUE(out.size() % piece == 0 || out.size() == 2 + payload.size()) << out.size();
    const Bytes body = chained.expected(payload);
    EXPECT_TRUE(std::equal(out.begin() + 2, out.end(), body.begin()));
    EXPECT_EQ(transformed.load(), atTheEnd) << "a worker outlived the call";
}

}  // namespace
}  // namespace quillmar
