#include "secrets/secret_buffer.h"

#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace quillmar {

namespace {

// Buffers above this size (file blocks) are locked only where the limit on locked memory leaves
// this much room after them, for the small secrets (passwords, keys) made later: the limit is
// often a few pages, and a block must not take the room a key needs.
constexpr std::size_t LargeBuffer = 16 * 1024;
constexpr std::size_t RoomForSmallSecrets = 64 * 1024;
// Large buffers start a cache line into their pages. The page cache and pipes hand over whole
// pages, and on many x86 processors a copy between two addresses at the same offset within a page
// (every read and write of a page-aligned block) runs at a fraction of its speed.
constexpr std::size_t LargeBufferLead = 64;

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t wholePages(std::size_t bytes) {
    const std::size_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

struct Mapping {
    std::uint8_t* bytes;
    bool locked;
};

// Pages given back, wiped and kept for the next buffer of the same size: a run over many files
// makes the same few buffers for each file, and every munmap of locked pages costs system calls
// and stops every core that runs one of this process's threads to flush its mappings. Bounded
// in count and bytes, and kept locked only where the limit on locked memory leaves the room the
// small secrets need many times over.
class SpareMappings {
  public:
    static SpareMappings& instance() {
        // Never destroyed: a buffer that outlives the others at exit still finds it.
        static SpareMappings* const spares = [] {
            auto* made = new SpareMappings;
            // Held across a fork, so that the child's copy of the list is whole.
            ::pthread_atfork([] { instance().mutex_.lock(); }, [] { instance().mutex_.unlock(); },
                             [] { instance().forgetInChild(); });
            return made;
        }();
        return *spares;
    }

    // A kept mapping of exactly this size, all zero, into out; false when there is none.
    bool take(std::size_t mapped, Mapping& out) {
        const std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->mapped == mapped) {
                out = {it->bytes, it->locked};
                bytes_ -= mapped;
                kept_.erase(it);
                return true;
            }
        }
        return false;
    }

    // Keeps wiped pages; false: the caller gives them back.
    bool keep(std::uint8_t* bytes, std::size_t mapped, bool locked) noexcept {
        if (mapped > MaxKeptBytes) {
            return false;
        }
        const std::lock_guard lock(mutex_);
        if (kept_.size() >= MaxKept || bytes_ + mapped > MaxKeptBytes) {
            return false;
        }
        if (locked) {
            if (!lockLimit_) {
                rlimit limit{};
                lockLimit_ = ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 ? limit.rlim_cur : 0;
            }
            if (*lockLimit_ != RLIM_INFINITY &&
                (bytes_ + mapped + RoomForSmallSecrets) * 2 > *lockLimit_) {
                return false;
            }
        }
        try {
            kept_.push_back({bytes, mapped, locked});
        } catch (const std::bad_alloc&) {
            return false;
        }
        bytes_ += mapped;
        return true;
    }

  private:
    static constexpr std::size_t MaxKept = 64;
    static constexpr std::size_t MaxKeptBytes = 8u << 20;

    struct Kept {
        std::uint8_t* bytes;
        std::size_t mapped;
        bool locked;
    };

    // A child's pages are not locked (locks are not inherited): it starts with none kept.
    void forgetInChild() noexcept {
        for (const Kept& k : kept_) {
            ::munmap(k.bytes, k.mapped);
        }
        kept_.clear();
        bytes_ = 0;
        lockLimit_.reset();
        mutex_.unlock();
    }

    std::mutex mutex_;
    std::vector<Kept> kept_;
    std::size_t bytes_ = 0;
    // Read once: this program sets no limit of its own (a child may: read again there).
    std::optional<rlim_t> lockLimit_;
};

// Locks [bytes, bytes + length) where `room` more bytes could be locked after it; false when the
// limit on locked memory allows less. The room is only counted against the limit
// (MLOCK_ONFAULT), never filled: the caller gives it back at once.
bool lockWithRoom(std::uint8_t* bytes, std::size_t length, std::size_t room) {
    if (room == 0) {
        return ::mlock(bytes, length) == 0;
    }
    if (::mlock2(bytes, length + room, MLOCK_ONFAULT) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
        // A kernel without it is asked for both, filled.
        return ::mlock(bytes, length + room) == 0;
    }
    // Locked already; this fills the buffer's pages now, so that the reads into them take no
    // faults. Pages it could not fill are locked when they come.
    (void)::mlock(bytes, length);
    return true;
}

// Locking is a request the system may refuse (RLIMIT_MEMLOCK): the memory is usable either way.
Mapping mapSecret(std::size_t mapped) {
    if (Mapping kept{}; SpareMappings::instance().take(mapped, kept)) {
        return kept;
    }
    const std::size_t room = mapped > LargeBuffer ? RoomForSmallSecrets : 0;
    void* memory =
        ::mmap(nullptr, mapped + room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* bytes = static_cast<std::uint8_t*>(memory);
    (void)::madvise(memory, mapped, MADV_DONTDUMP);
    // The room kept free is counted with the buffer, to see that it is there, and given back.
    const bool locked = lockWithRoom(bytes, mapped, room);
    if (room != 0) {
        ::munmap(bytes + mapped, room);
    }
    return {bytes, locked};
}

// An unmap unlocks the pages with it.
void unmapSecret(std::uint8_t* bytes, std::size_t mapped, bool locked) {
    wipeBytes(bytes, mapped);
    if (SpareMappings::instance().keep(bytes, mapped, locked)) {
        return;
    }
    ::munmap(bytes, mapped);
}

}  // namespace

void wipeBytes(void* bytes, std::size_t count) {
    if (bytes != nullptr && count != 0) {
        explicit_bzero(bytes, count);
    }
}

SecretBuffer::SecretBuffer(std::size_t size) {
    resize(size);
}

SecretBuffer::~SecretBuffer() {
    release();
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : pages_(std::exchange(other.pages_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        release();
        pages_ = std::exchange(other.pages_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void SecretBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    const std::size_t lead = capacity > LargeBuffer ? LargeBufferLead : 0;
    const std::size_t mapped = wholePages(capacity + lead);
    const Mapping fresh = mapSecret(mapped);
    if (size_ != 0) {
        std::memcpy(fresh.bytes + lead, bytes_, size_);
    }
    const std::size_t size = size_;
    release();
    pages_ = fresh.bytes;
    mapped_ = mapped;
    bytes_ = fresh.bytes + lead;
    size_ = size;
    capacity_ = mapped - lead;
    locked_ = fresh.locked;
}

void SecretBuffer::resize(std::size_t size) {
    if (size > capacity_) {
        // Doubling keeps a byte-by-byte fill from moving at every page.
        reserve(std::max(size, 2 * capacity_));
    }
    if (size < size_) {
        wipeBytes(bytes_ + size, size_ - size);
    }
    // Fresh pages are zero, and every byte given up has been wiped, so the rest is 0 already.
    size_ = size;
}

void SecretBuffer::append(std::span<const std::uint8_t> more) {
    if (more.empty()) {
        return;
    }
    const std::size_t at = size_;
    resize(size_ + more.size());
    std::memcpy(bytes_ + at, more.data(), more.size());
}

void SecretBuffer::append(std::string_view more) {
    append(std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
}

void SecretBuffer::assign(std::string_view bytes) {
    clear();
    append(bytes);
}

void SecretBuffer::wipe() {
    wipeBytes(bytes_, size_);
}

void SecretBuffer::clear() {
    wipe();
    size_ = 0;
}

void SecretBuffer::release() {
    if (pages_ == nullptr) {
        return;
    }
    unmapSecret(pages_, mapped_, locked_);
    pages_ = nullptr;
    mapped_ = 0;
    bytes_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    locked_ = false;
}

}  // namespace quillmar
