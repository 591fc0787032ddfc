#include "stream/ordered_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "failure/io_failure.h"
#include "process/signal_block.h"
#include "secrets/secret_buffer.h"
#include "stream/payload_pipeline.h"

namespace quillmar {

namespace {

int writeFailureCode(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? WriteIncomplete : error;
}

struct Block {
    SecretBuffer bytes;
    bool full = false;  // the caller's while false, the writing thread's while true
};

// What the writing thread writes next, in the order handed on: part of a block of its own, a
// reader's chunk, or the end, after which what waits for its page's end goes out too.
struct Piece {
    std::span<const std::uint8_t> bytes;
    Block* block = nullptr;
    ReadAhead::Lease lease;
    std::array<std::uint8_t, OrderedWriter::MostBefore> before{};  // written first
    std::size_t beforeSize = 0;
    bool last = false;
};

// The one or two runs of memory of one write, and what of them is written.
class Gather {
  public:
    Gather(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        for (const auto part : {a, b}) {
            if (!part.empty()) {
                parts_[count_++] = {const_cast<std::uint8_t*>(part.data()), part.size()};
            }
        }
    }
    bool done() const { return first_ == count_; }
    const iovec* parts() const { return parts_ + first_; }
    int count() const { return count_ - first_; }
    // The first parts, cut to `most` bytes in all, in `into`; how many.
    int firstBytes(std::size_t most, iovec (&into)[2]) const {
        int n = 0;
        for (int i = first_; i < count_ && most > 0; ++i, ++n) {
            into[n] = {parts_[i].iov_base, std::min(parts_[i].iov_len, most)};
            most -= into[n].iov_len;
        }
        return n;
    }
    void advance(std::size_t n) {
        while (n > 0) {
            iovec& v = parts_[first_];
            const std::size_t step = std::min(n, v.iov_len);
            v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + step;
            v.iov_len -= step;
            n -= step;
            if (v.iov_len == 0) {
                ++first_;
            }
        }
    }

  private:
    iovec parts_[2]{};
    int first_ = 0;
    int count_ = 0;
};

}  // namespace

std::size_t streamPageBytes() {
    static const auto page = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
    return page;
}

// A block belongs to the caller until it is handed on and to the writing thread until it is
// written, a reader's chunk to the writing thread from when it is handed on; the mutex guards
// the hand-over. Shared by the owner and the thread, it goes with the last of them: the owner
// never waits for a thread in a write.
class OrderedWriter::Ring {
  public:
    Ring(int fd, std::size_t blockBytes, std::size_t blocks, std::uint64_t offset)
        : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)),
          blocks_(std::max<std::size_t>(blocks, 1)),
          position_(offset) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "dup");
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            const int code = errno;
            ::close(fd_);
            throw std::system_error(code, std::generic_category(), "eventfd");
        }
        struct stat status {};
        const bool known = ::fstat(fd_, &status) == 0;
        waitsInPoll_ = known && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
        // A terminal or a device gains nothing from whole pages, and gets every byte at once.
        if (waitsInPoll_ || (known && S_ISREG(status.st_mode))) {
            page_ = streamPageBytes();
        }
        carry_ = SecretBuffer(page_ + OrderedWriter::MostBefore);
        for (auto& b : blocks_) {
            b.bytes = SecretBuffer(std::max<std::size_t>(blockBytes, 1));
        }
    }

    ~Ring() {
        ::close(wake_);
        ::close(fd_);
    }

    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    static std::thread start(const std::shared_ptr<Ring>& ring) {
        // The signals are the owner's: the writing thread is never the one a signal cuts short.
        const process::SignalBlock block;
        return std::thread([ring] { ring->writeLoop(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    std::span<std::uint8_t> next(const std::function<void()>& idle) {
        Block& b = blocks_[head_];
        await([&] { return !b.full || failure_ != 0; }, idle);
        if (failure() != 0) {
            return {};
        }
        return b.bytes.span();
    }

    void write(std::size_t size) {
        Block& b = blocks_[head_];
        head_ = (head_ + 1) % blocks_.size();
        Piece piece;
        piece.bytes = b.bytes.span().first(size);
        piece.block = &b;
        hand(std::move(piece));
    }

    void write(ReadAhead::Lease chunk, std::size_t size, std::span<const std::uint8_t> before) {
        Piece piece;
        piece.bytes = chunk.bytes().first(size);
        piece.lease = std::move(chunk);
        piece.beforeSize = std::min(before.size(), piece.before.size());
        std::copy_n(before.begin(), piece.beforeSize, piece.before.begin());
        hand(std::move(piece));
    }

    int finish(const std::function<void()>& idle) {
        Piece end;
        end.last = true;
        hand(std::move(end));
        await([&] { return failure_ != 0 || (queue_.empty() && !writing_); }, idle);
        return failure();
    }

    int failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

  private:
    void hand(Piece piece) {
        {
            std::lock_guard lock(mutex_);
            if (piece.block != nullptr) {
                piece.block->full = true;
            }
            queue_.push_back(std::move(piece));
        }
        changed_.notify_all();
    }

    // Waits in slices, calling idle between them, until `ready` holds (under the mutex).
    template <class Ready>
    void await(Ready ready, const std::function<void()>& idle) {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, std::chrono::milliseconds(WaitSliceMs), ready)) {
            lock.unlock();
            if (idle) {
                idle();
            }
            lock.lock();
        }
    }

    void writeLoop() {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                piece = std::move(queue_.front());
                queue_.pop_front();
                writing_ = true;
            }
            const int code = writePiece(piece);
            if (code < 0) {
                return;  // stopped
            }
            piece.lease.release();
            {
                std::lock_guard lock(mutex_);
                if (code != 0) {
                    failure_ = code;
                } else if (piece.block != nullptr) {
                    piece.block->full = false;
                }
                writing_ = false;
            }
            changed_.notify_all();
            if (code != 0) {
                return;
            }
        }
    }

    // Writes what waits and the piece after it, up to the last page's end (all of it when the
    // piece is the end); what is after that waits. 0, the failed write's code, or -1 when
    // stopped.
    int writePiece(const Piece& piece) {
        std::copy_n(piece.before.begin(), piece.beforeSize, carry_.data() + carried_);
        carried_ += piece.beforeSize;
        const std::span<const std::uint8_t> bytes = piece.bytes;
        const std::size_t total = carried_ + bytes.size();
        const std::size_t keep =
            piece.last ? 0 : std::min(static_cast<std::size_t>((position_ + total) % page_), total);
        const std::size_t whole = total - keep;
        const std::size_t fromCarry = std::min(carried_, whole);
        if (whole != 0) {
            Gather gather(std::span<const std::uint8_t>(carry_.data(), fromCarry),
                          bytes.first(whole - fromCarry));
            if (const int code = writeAll(gather); code != 0) {
                return code;
            }
            position_ += whole;
        }
        // What is left waits, fewer bytes than a page.
        std::copy(carry_.data() + fromCarry, carry_.data() + carried_, carry_.data());
        carried_ -= fromCarry;
        const auto rest = bytes.subspan(whole - fromCarry);
        std::copy(rest.begin(), rest.end(), carry_.data() + carried_);
        carried_ += rest.size();
        return 0;
    }

    // 0, the code of the failed write, or -1 when the writer is stopped meanwhile.
    int writeAll(Gather& gather) {
        while (!gather.done()) {
            ssize_t put = -1;
            if (waitsInPoll_) {
                pollfd waits[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
                if (::ppoll(waits, 2, nullptr, nullptr) < 0 && errno != EINTR) {
                    return errno;
                }
                if (waits[1].revents != 0) {
                    return -1;
                }
                if (nowait_) {
                    put = ::pwritev2(fd_, gather.parts(), gather.count(), -1, RWF_NOWAIT);
                    if (put < 0 && errno == EOPNOTSUPP) {
                        // Not for this descriptor (a named FIFO on some kernels): no more at a
                        // time than the room poll promises.
                        nowait_ = false;
                        continue;
                    }
                } else {
                    iovec room[2];
                    put = ::writev(fd_, room, gather.firstBytes(PIPE_BUF, room));
                }
            } else {
                put = ::writev(fd_, gather.parts(), gather.count());
            }
            if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (put <= 0) {
                return put == 0 ? WriteIncomplete : writeFailureCode(errno);
            }
            gather.advance(static_cast<std::size_t>(put));
        }
        return 0;
    }

    const int fd_;  // the writing thread's own
    int wake_ = -1;
    bool waitsInPoll_ = false;
    bool nowait_ = true;
    std::vector<Block> blocks_;
    std::size_t head_ = 0;  // the caller's next block
    // The writing thread's: where the stream stands after what it wrote, the unit of a write
    // but the last, and the bytes after the last page's end handed on.
    std::uint64_t position_ = 0;
    std::size_t page_ = 1;
    SecretBuffer carry_;
    std::size_t carried_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;  // handed on, not yet written
    bool writing_ = false;     // a piece taken off the queue is being written
    bool stopping_ = false;
    int failure_ = 0;
};

OrderedWriter::OrderedWriter(int fd, std::size_t blockBytes, std::size_t blocks,
                             std::uint64_t offset)
    : ring_(std::make_shared<Ring>(fd, blockBytes, blocks, offset)) {
    std::thread writer = Ring::start(ring_);
    writer.detach();
}

OrderedWriter::~OrderedWriter() {
    ring_->stop();
}

std::span<std::uint8_t> OrderedWriter::next(const std::function<void()>& idle) {
    return ring_->next(idle);
}

void OrderedWriter::write(std::size_t size) {
    ring_->write(size);
}

void OrderedWriter::write(ReadAhead::Lease chunk, std::size_t size,
                          std::span<const std::uint8_t> before) {
    ring_->write(std::move(chunk), size, before);
}

int OrderedWriter::finish(const std::function<void()>& idle) {
    return ring_->finish(idle);
}

int OrderedWriter::failure() const {
    return ring_->failure();
}

}  // namespace quillmar
