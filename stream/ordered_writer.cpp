#include "stream/ordered_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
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
    std::size_t size = 0;
    bool full = false;  // the caller's while false, the writing thread's while true
};

}  // namespace

std::size_t streamPageBytes() {
    static const auto page = static_cast<std::size_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
    return page;
}

// A block belongs to the caller until it is handed on and to the writing thread until it is
// written; the mutex guards the hand-over. Shared by the owner and the thread, it goes with the
// last of them: the owner never waits for a thread in a write.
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
        carry_ = SecretBuffer(page_);
        // Room for the bytes still waiting and at least a page's end besides.
        for (auto& b : blocks_) {
            b.bytes = SecretBuffer(std::max<std::size_t>(blockBytes, 2 * page_));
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
        std::copy_n(carry_.data(), carried_, b.bytes.data());
        return b.bytes.span().subspan(carried_);
    }

    // Hands on the block up to the last page's end in it; the bytes after it wait.
    void write(std::size_t size) {
        Block& b = blocks_[head_];
        const std::size_t total = carried_ + size;
        carried_ = std::min(static_cast<std::size_t>((position_ + total) % page_), total);
        const std::size_t whole = total - carried_;
        std::copy_n(b.bytes.data() + whole, carried_, carry_.data());
        if (whole != 0) {
            hand(b, whole);
        }
    }

    int finish(const std::function<void()>& idle) {
        if (carried_ != 0 && !next(idle).empty()) {
            const std::size_t rest = carried_;
            carried_ = 0;
            hand(blocks_[head_], rest);
        }
        await(
            [&] {
                return failure_ != 0 || std::none_of(blocks_.begin(), blocks_.end(),
                                                     [](const Block& b) { return b.full; });
            },
            idle);
        return failure();
    }

    int failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

  private:
    void hand(Block& b, std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            b.size = size;
            b.full = true;
        }
        changed_.notify_all();
        position_ += size;
        head_ = (head_ + 1) % blocks_.size();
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
        for (std::size_t i = 0;; i = (i + 1) % blocks_.size()) {
            Block& b = blocks_[i];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || b.full; });
                if (stopping_) {
                    return;
                }
            }
            const int code = writeAll(b.bytes.data(), b.size);
            if (code < 0) {
                return;  // stopped
            }
            {
                std::lock_guard lock(mutex_);
                if (code != 0) {
                    failure_ = code;
                } else {
                    b.full = false;
                }
            }
            changed_.notify_all();
            if (code != 0) {
                return;
            }
        }
    }

    // 0, the code of the failed write, or -1 when the writer is stopped meanwhile.
    int writeAll(const std::uint8_t* bytes, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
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
                    iovec v{const_cast<std::uint8_t*>(bytes + done), n - done};
                    put = ::pwritev2(fd_, &v, 1, -1, RWF_NOWAIT);
                    if (put < 0 && errno == EOPNOTSUPP) {
                        // Not for this descriptor (a named FIFO on some kernels): no more at a
                        // time than the room poll promises.
                        nowait_ = false;
                        continue;
                    }
                } else {
                    put = ::write(fd_, bytes + done, std::min<std::size_t>(n - done, PIPE_BUF));
                }
            } else {
                put = ::write(fd_, bytes + done, n - done);
            }
            if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            if (put <= 0) {
                return put == 0 ? WriteIncomplete : writeFailureCode(errno);
            }
            done += static_cast<std::size_t>(put);
        }
        return 0;
    }

    const int fd_;  // the writing thread's own
    int wake_ = -1;
    bool waitsInPoll_ = false;
    bool nowait_ = true;
    std::vector<Block> blocks_;
    std::size_t head_ = 0;  // the caller's next block
    // The caller's: where the stream stands after the blocks handed on, the unit of a write but
    // the last, and the bytes after the last page's end handed on.
    std::uint64_t position_ = 0;
    std::size_t page_ = 1;
    SecretBuffer carry_;
    std::size_t carried_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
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

int OrderedWriter::finish(const std::function<void()>& idle) {
    return ring_->finish(idle);
}

int OrderedWriter::failure() const {
    return ring_->failure();
}

}  // namespace quillmar
