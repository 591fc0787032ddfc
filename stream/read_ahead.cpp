#include "stream/read_ahead.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "process/signal_block.h"
#include "secrets/secret_buffer.h"
#include "stream/payload_pipeline.h"

namespace quillmar {

namespace {

// Made readable to end the reading thread's wait in poll: to stop, or to look again at what the
// owner waits for.
class Wakeup {
  public:
    Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
    }
    ~Wakeup() { ::close(fd_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    int fd() const { return fd_; }
    void raise() const {
        const std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t count = 0;
        (void)!::read(fd_, &count, sizeof count);
    }

  private:
    int fd_;
};

struct Chunk {
    SecretBuffer bytes;
    std::size_t size = 0;   // bytes read into it
    std::size_t taken = 0;  // bytes handed on from it
    int error = 0;          // the failed read after its bytes
    bool ended = false;     // the stream ended after its bytes
    bool filled = false;    // the reading thread's while false, the owner's while true
};

}  // namespace

// A chunk belongs to the reading thread until it is filled and to the owner until it is taken
// whole; the mutex guards the hand-over. The ring is shared by the owner and the reading thread,
// and goes with the last of them: the owner never waits for the thread, which may be blocked in
// a read that another reader of the same stream has left without bytes (ppoll said readable,
// the other took them). Such a thread ends at its next wake, on its own copy of the descriptor.
class ReadAhead::Ring {
  public:
    Ring(int fd, std::size_t chunkBytes, std::size_t chunks)
        : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), chunks_(chunks) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "dup");
        }
        for (auto& c : chunks_) {
            c.bytes = SecretBuffer(std::max<std::size_t>(chunkBytes, 1));
        }
    }

    ~Ring() { ::close(fd_); }

    static std::thread start(const std::shared_ptr<Ring>& ring) {
        // The signals are the owner's: the reading thread is never the one a signal cuts short.
        const process::SignalBlock block;
        return std::thread([ring] { ring->readLoop(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        wake_.raise();
    }

    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    process::Transfer read(std::span<std::uint8_t> bytes, const std::function<void()>& idle) {
        const std::size_t wanted = std::min(bytes.size(), chunks_.front().bytes.size());
        process::Transfer t;
        while (t.done < bytes.size()) {
            Chunk& c = chunks_[head_];
            if (!awaitFilled(c, t.done < wanted ? wanted - t.done : 0, idle)) {
                break;
            }
            const std::size_t n = std::min(c.size - c.taken, bytes.size() - t.done);
            std::memcpy(bytes.data() + t.done, c.bytes.data() + c.taken, n);
            c.taken += n;
            t.done += n;
            if (c.taken < c.size) {
                break;
            }
            if (c.error != 0 || c.ended) {
                // The end stays: this chunk is never handed back.
                t.error = c.error;
                t.ended = c.ended;
                break;
            }
            c.taken = 0;
            {
                std::lock_guard lock(mutex_);
                c.filled = false;
            }
            changed_.notify_all();
            head_ = (head_ + 1) % chunks_.size();
        }
        return t;
    }

  private:
    // Waits in slices, calling idle between them, for the chunk to be handed over: whole, or as
    // soon as it holds the `needed` bytes the caller still waits for. With none needed, only
    // looks.
    bool awaitFilled(Chunk& c, std::size_t needed, const std::function<void()>& idle) {
        std::unique_lock lock(mutex_);
        if (!c.filled && needed != 0) {
            needed_ = needed;
            wake_.raise();
        }
        while (!c.filled) {
            if (needed == 0) {
                return false;
            }
            if (changed_.wait_for(lock, std::chrono::milliseconds(WaitSliceMs),
                                  [&] { return c.filled; })) {
                break;
            }
            lock.unlock();
            if (idle) {
                idle();
            }
            lock.lock();
        }
        needed_ = 0;
        return true;
    }

    void readLoop() {
        for (std::size_t i = 0;; i = (i + 1) % chunks_.size()) {
            Chunk& c = chunks_[i];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !c.filled; });
                if (stopping_) {
                    return;
                }
            }
            c.size = 0;
            while (c.size < c.bytes.size() && !c.ended && c.error == 0 && !wantedNow(c)) {
                if (!fill(c)) {
                    return;
                }
            }
            const bool last = c.ended || c.error != 0;
            {
                std::lock_guard lock(mutex_);
                c.filled = true;
            }
            changed_.notify_all();
            if (last) {
                return;
            }
        }
    }

    // True when the owner waits for no more than the chunk holds: a short read (a header) is
    // answered at once, and a long one still gets whole chunks.
    bool wantedNow(const Chunk& c) {
        std::lock_guard lock(mutex_);
        return needed_ != 0 && c.size >= needed_;
    }

    // One wait and one read into the chunk; false when the reader is to stop.
    bool fill(Chunk& c) {
        pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (::ppoll(waits, 2, nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                return true;
            }
            c.error = errno;
            return true;
        }
        if (waits[1].revents != 0) {
            wake_.clear();
            std::lock_guard lock(mutex_);
            return !stopping_;
        }
        const ssize_t got = ::read(fd_, c.bytes.data() + c.size, c.bytes.size() - c.size);
        if (got > 0) {
            c.size += static_cast<std::size_t>(got);
        } else if (got == 0) {
            c.ended = true;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            c.error = errno;
        }
        return true;
    }

    const int fd_;  // the reading thread's own
    std::vector<Chunk> chunks_;
    std::size_t head_ = 0;  // the owner's next chunk
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::size_t needed_ = 0;  // what the owner waits for; 0 while it does not wait
    Wakeup wake_;
};

ReadAhead::ReadAhead(int fd, std::size_t chunkBytes, std::size_t chunks)
    : ring_(std::make_shared<Ring>(fd, chunkBytes, std::max<std::size_t>(chunks, 1))) {
    std::thread reader = Ring::start(ring_);
    reader.detach();
}

ReadAhead::~ReadAhead() {
    ring_->stop();
}

process::Transfer ReadAhead::read(std::span<std::uint8_t> bytes,
                                  const std::function<void()>& idle) {
    return ring_->read(bytes, idle);
}

}  // namespace quillmar
