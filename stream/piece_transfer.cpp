#include "stream/piece_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "failure/io_failure.h"
#include "process/signal_block.h"
#include "secrets/secret_buffer.h"

namespace quillmar {

namespace {

// Every block of plaintext this path holds comes from here.
SecretBuffer allocateBlock(std::size_t bytes) {
    return SecretBuffer(std::max<std::size_t>(bytes, 1));
}

// How far behind the piece just written a piece is let go of from the cache, when the run
// drops what it wrote: by then its bytes are mostly on their way to the disk.
constexpr std::size_t DropBehindPieces = 64;

// Half the machine's memory; 0 when it cannot be told (nothing is then dropped).
std::uint64_t halfTheMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes) / 2;
}

// Pieces in a run of `count` bytes written from `outputAt`: the first ends where the output
// reaches a whole piece.
std::size_t pieceCount(std::uint64_t count, std::uint64_t outputAt, std::size_t pieceBytes) {
    const std::size_t first = pieceBytes - static_cast<std::size_t>(outputAt % pieceBytes);
    return count <= first
               ? 1
               : 1 + static_cast<std::size_t>((count - first + pieceBytes - 1) / pieceBytes);
}

// The pieces of this run (PieceWork::smallestPieceBytes).
std::size_t pieceBytesFor(std::uint64_t count, const PieceWork& work, unsigned workers) {
    std::size_t bytes = std::max<std::size_t>(work.pieceBytes, 1);
    const std::uint64_t wanted = std::uint64_t{workers} * PiecesPerWorker;
    while (bytes / 2 >= std::max<std::size_t>(work.smallestPieceBytes, 1) &&
           count / bytes < wanted) {
        bytes /= 2;
    }
    return bytes;
}

// Writers at once into the output; the others go on reading and transforming meanwhile.
constexpr std::ptrdiff_t ConcurrentWriters = 2;

// 0, or the code of the failed read: 100 when the file ends first.
int readAt(int fd, std::uint8_t* bytes, std::size_t n, std::uint64_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, bytes + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? ReadPastEnd : errno;
        }
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

// 0, or the code of the failed write; done says how many bytes were written before it. The
// bytes go in writes of at most PieceWriteBytes.
int writeAt(int fd, const std::uint8_t* bytes, std::size_t n, std::uint64_t at, std::size_t& done) {
    done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, bytes + done, std::min(n - done, PieceWriteBytes),
                                     static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return put == 0 ? WriteIncomplete : storeFailureCode(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// The state the workers share. Pieces are taken in ascending order, so a piece that waits for
// the one before it waits for a piece already taken: the waits always end.
class Transfer {
  public:
    Transfer(int input, std::uint64_t inputAt, int output, std::uint64_t outputAt,
             std::uint64_t count, const PieceWork& work, std::size_t pieceBytes)
        : input_(input),
          inputAt_(inputAt),
          output_(output),
          outputAt_(outputAt),
          count_(count),
          work_(work),
          pieceBytes_(pieceBytes),
          firstBytes_(pieceBytes_ - static_cast<std::size_t>(outputAt % pieceBytes_)),
          pieces_(pieceCount(count, outputAt, pieceBytes_)),
          chainAfter_(pieces_, -1),
          lastPlain_(pieces_, -1),
          sums_(pieces_, 0),
          written_(pieces_, 0),
          dropsWritten_([&] {
              const std::uint64_t past = work.dropWrittenPast.value_or(halfTheMemory());
              return (past > 0 || work.dropWrittenPast) && count > past;
          }()) {}

    std::size_t pieces() const { return pieces_; }

    // Takes pieces until none is left or the run stops.
    void work() {
        SecretBuffer buffer = allocateBlock(
            work_.leadIn + static_cast<std::size_t>(std::min<std::uint64_t>(pieceBytes_, count_)));
        for (std::size_t i = next_++; i < pieces_ && !stopping_; i = next_++) {
            if (!runPiece(i, buffer)) {
                return;
            }
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    // Waits for the workers to finish or the slice to pass; true when all have finished.
    bool waitSlice(unsigned running) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(WaitSliceMs),
                                 [&] { return finished_ == running; });
    }

    void workerFinished() {
        {
            std::lock_guard lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
    }

    std::uint64_t bytesWritten() const { return bytesWritten_; }

    // The result, once every worker has finished. An early end leaves the output ending after
    // the bytes written in a row from the first: the whole pieces, and what the first piece not
    // whole got before its write failed.
    PieceResult result() {
        PieceResult r;
        std::size_t inRow = 0;
        while (inRow < pieces_ && written_[inRow] == lengthOf(inRow)) {
            ++inRow;
        }
        if (inRow < pieces_) {
            const std::uint64_t kept =
                std::min<std::uint64_t>(count_, startOf(inRow) + written_[inRow]);
            if (::ftruncate(output_, static_cast<off_t>(outputAt_ + kept)) != 0) {
                // The run has already failed; that failure is the one to report.
            }
            r.end = failure_ != PipelineEnd::Done ? failure_ : PipelineEnd::ReadFailed;
            r.code = failureCode_;
            return r;
        }
        for (const std::uint32_t s : sums_) {
            r.plainSum += s;
        }
        r.firstPlain = firstPlain_;
        r.lastPlain = static_cast<std::uint8_t>(lastPlain_.back());
        return r;
    }

    // Ends the run early without a failure of its own (a break request); see result().
    void truncateToWritten() { (void)result(); }

  private:
    // Where piece i starts in the run. The first piece ends where the output reaches a whole
    // piece, so that every later one is written at a place aligned to its size: neighbouring
    // writers then never share a page.
    std::uint64_t startOf(std::size_t i) const {
        return i == 0 ? 0 : firstBytes_ + (i - 1) * static_cast<std::uint64_t>(pieceBytes_);
    }

    // With the mutex held: once the run stops, only the pieces before a failed one are still
    // finished, so that the output keeps every piece it can in a row.
    bool abandoned(std::size_t piece) const {
        return stopping_ && (failure_ == PipelineEnd::Done || piece > failedPiece_);
    }

    void fail(PipelineEnd end, int code, std::size_t piece) {
        {
            std::lock_guard lock(mutex_);
            // The first piece's failure is the one the bytes before it lead up to.
            if (failure_ == PipelineEnd::Done || piece < failedPiece_) {
                failure_ = end;
                failureCode_ = code;
                failedPiece_ = piece;
            }
            stopping_ = true;
        }
        changed_.notify_all();
    }

    std::size_t lengthOf(std::size_t i) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(startOf(i + 1), count_) -
                                        startOf(i));
    }

    // The chaining byte before piece i if the piece before has given it already, or -1.
    int chainBeforeNow(std::size_t i) {
        std::lock_guard lock(mutex_);
        return chainAfter_[i - 1];
    }

    // The chaining byte before piece i once the piece before has given it; -1 when abandoned.
    int awaitChainBefore(std::size_t i) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned(i) || chainAfter_[i - 1] >= 0; });
        return abandoned(i) ? -1 : chainAfter_[i - 1];
    }

    void publishChainAfter(std::size_t i, int chain) {
        {
            std::lock_guard lock(mutex_);
            if (chainAfter_[i] >= 0) {
                return;
            }
            chainAfter_[i] = chain;
        }
        changed_.notify_all();
    }

    bool runPiece(std::size_t i, SecretBuffer& buffer) {
        const std::uint64_t at = startOf(i);
        const std::size_t len = lengthOf(i);
        // The piece before done already (always, on one thread): no lead-in is read or worked.
        const int known = i == 0 ? -1 : chainBeforeNow(i);
        const auto lead =
            known >= 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(work_.leadIn, at));
        std::uint8_t* bytes = buffer.data();
        if (const int code = readAt(input_, bytes, lead + len, inputAt_ + at - lead); code != 0) {
            fail(PipelineEnd::ReadFailed, code, i);
            return false;
        }
        const std::span<const std::uint8_t> before(bytes, lead);
        const std::span<std::uint8_t> piece(bytes + lead, len);
        const std::uint8_t firstIn = piece.front();
        const std::uint8_t lastIn = piece.back();
        std::optional<std::uint32_t> sum =
            known >= 0 ? work_.transformAfter(at, static_cast<std::uint8_t>(known), piece)
                       : work_.transform(at, before, piece);
        if (!sum && work_.mapChain) {
            // Mapped meanwhile, so that the pieces after this one wait only for the map.
            const PieceChain chain = work_.mapChain(at, piece);
            const int chainBefore = awaitChainBefore(i);
            if (chainBefore < 0) {
                return false;
            }
            publishChainAfter(i, chain.after(static_cast<std::uint8_t>(chainBefore)));
            sum = chain.finish(static_cast<std::uint8_t>(chainBefore));
        } else if (!sum) {
            const int chainBefore = awaitChainBefore(i);
            if (chainBefore < 0) {
                return false;
            }
            sum = work_.transformAfter(at, static_cast<std::uint8_t>(chainBefore), piece);
        }
        sums_[i] = *sum;
        if (i == 0) {
            firstPlain_ = work_.plainIsOutput ? piece.front() : firstIn;
        }
        lastPlain_[i] = work_.plainIsOutput ? piece.back() : lastIn;
        publishChainAfter(i, lastPlain_[i]);
        {
            std::lock_guard lock(mutex_);
            if (abandoned(i)) {
                return false;
            }
        }
        writers_.acquire();
        std::size_t done = 0;
        const int code = writeAt(output_, piece.data(), len, outputAt_ + at, done);
        writers_.release();
        written_[i] = done;
        bytesWritten_ += done;
        if (code != 0) {
            fail(PipelineEnd::WriteFailed, code, i);
            return false;
        }
        if (dropsWritten_ && i >= DropBehindPieces) {
            // Starts the piece's writing back where it has not begun, and drops the pages that
            // are already on the disk; the bytes stay what they are, in the cache or on disk.
            const std::size_t behind = i - DropBehindPieces;
            (void)::posix_fadvise(output_, static_cast<off_t>(outputAt_ + startOf(behind)),
                                  static_cast<off_t>(lengthOf(behind)), POSIX_FADV_DONTNEED);
        }
        return true;
    }

    const int input_;
    const std::uint64_t inputAt_;
    const int output_;
    const std::uint64_t outputAt_;
    const std::uint64_t count_;
    const PieceWork& work_;
    const std::size_t pieceBytes_;
    const std::size_t firstBytes_;
    const std::size_t pieces_;

    // Every buffered write to one file takes the file's lock alone, and writers that find it
    // taken spin on it in the kernel: with fifteen writers, half of a 1 GiB encrypt's samples
    // were that spinning (a sixth with two at once, and the slowest runs a fifth shorter).
    // The rest wait here, asleep.
    std::counting_semaphore<> writers_{ConcurrentWriters};
    std::atomic<std::size_t> next_{0};
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by the mutex: a chaining byte of the class after each piece, -1 until it is known
    // (a mapped piece gives it before its bytes are done).
    std::vector<int> chainAfter_;
    // The plaintext byte each piece ends with, written by its worker, read once all finished.
    std::vector<int> lastPlain_;
    // Each written by its piece's worker only, read once all have finished.
    std::vector<std::uint32_t> sums_;
    // The bytes of each piece on disk.
    std::vector<std::size_t> written_;
    const bool dropsWritten_;
    std::uint8_t firstPlain_ = 0;
    unsigned finished_ = 0;
    PipelineEnd failure_ = PipelineEnd::Done;
    int failureCode_ = 0;
    std::size_t failedPiece_ = 0;
};

}  // namespace

bool piecesFit(int input, int output) {
    struct stat in {};
    struct stat out {};
    if (::fstat(input, &in) != 0 || ::fstat(output, &out) != 0 || !S_ISREG(in.st_mode) ||
        !S_ISREG(out.st_mode)) {
        return false;
    }
    const int flags = ::fcntl(output, F_GETFL);
    return flags >= 0 && (flags & O_APPEND) == 0;
}

PieceResult transferPieces(int input, std::uint64_t inputAt, int output, std::uint64_t outputAt,
                           std::uint64_t count, const PieceWork& work, unsigned workers,
                           const PieceHooks& hooks) {
    if (count == 0) {
        return {};
    }
    // The room first, so that the writers do not take it block by block; the size grows only as
    // the bytes come, so that an output cut short never looks whole. A file system without it is
    // written all the same; an early end cuts the output back to the pieces done (result()).
    (void)::fallocate(output, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(outputAt),
                      static_cast<off_t>(count));
    workers = std::max(workers, 1u);
    Transfer transfer(input, inputAt, output, outputAt, count, work,
                      pieceBytesFor(count, work, workers));
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(workers, transfer.pieces()));
    if (threads == 1) {
        transfer.work();
        hooks.written(transfer.bytesWritten());
        return transfer.result();
    }
    std::vector<std::thread> pool;
    // However the caller's waiting ends, by the result or by an exception out of a hook, the
    // workers are stopped and joined before the state they share goes.
    struct Joined {
        Transfer& transfer;
        std::vector<std::thread>& pool;
        ~Joined() {
            transfer.stop();
            for (auto& t : pool) {
                t.join();
            }
        }
    };
    std::exception_ptr failedWorker;
    std::mutex failedWorkerMutex;
    try {
        Joined joined{transfer, pool};
        {
            // The signals are the caller's to take: a worker never cuts its waiting short.
            const process::SignalBlock block;
            for (unsigned t = 0; t < threads; ++t) {
                pool.emplace_back([&] {
                    try {
                        transfer.work();
                    } catch (...) {
                        {
                            std::lock_guard lock(failedWorkerMutex);
                            failedWorker = std::current_exception();
                        }
                        transfer.stop();
                    }
                    transfer.workerFinished();
                });
            }
        }
        while (!transfer.waitSlice(threads)) {
            hooks.written(transfer.bytesWritten());
            hooks.idle();
        }
    } catch (...) {
        transfer.truncateToWritten();
        throw;
    }
    // A worker's exception reaches the caller once every worker is done.
    if (failedWorker) {
        transfer.truncateToWritten();
        std::rethrow_exception(failedWorker);
    }
    hooks.written(transfer.bytesWritten());
    return transfer.result();
}

bool piecesFit(const InputFile& input, const ByteFile& output) {
    return input.descriptor() >= 0 && output.descriptor() >= 0 &&
           piecesFit(input.descriptor(), output.descriptor());
}

PieceResult transferPieces(InputFile& input, ByteFile& output, std::uint64_t count,
                           const PieceWork& work, unsigned workers, const PieceHooks& hooks) {
    for (;;) {
        const FileOutcome flushed = output.flush();
        if (flushed) {
            break;
        }
        if (flushed.code != EINTR) {
            return {PipelineEnd::WriteFailed, flushed.code};
        }
        if (hooks.idle) {
            hooks.idle();
        }
    }
    const auto inputAt = input.logicalOffset();
    const auto outputAt = output.logicalOffset();
    if (!inputAt) {
        return {PipelineEnd::ReadFailed, errno};
    }
    if (!outputAt) {
        return {PipelineEnd::WriteFailed, errno};
    }
    // However the run ends, each file stands where the bytes it took end.
    struct Positioned {
        InputFile& input;
        ByteFile& output;
        std::uint64_t inputEnd;
        ~Positioned() {
            input.readOnFrom(inputEnd);
            (void)::lseek(output.descriptor(), 0, SEEK_END);
        }
    } positioned{input, output, *inputAt + count};
    return transferPieces(input.descriptor(), *inputAt, output.descriptor(), *outputAt, count, work,
                          workers, hooks);
}

}  // namespace quillmar
