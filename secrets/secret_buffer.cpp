#include "secrets/secret_buffer.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace quillmar {

namespace {

constexpr std::size_t SmallLockLimit = 4096;

std::size_t pageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

void wipeBytes(void* bytes, std::size_t count) {
    if (bytes != nullptr && count != 0) {
        explicit_bzero(bytes, count);
    }
}

SecretBuffer::SecretBuffer(std::size_t size, MemoryLock lock) {
    if (size == 0) {
        return;
    }
    const std::size_t page = pageSize();
    const std::size_t mapped = (size + page - 1) / page * page;
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Both are requests the system may refuse; the buffer works either way.
    (void)::madvise(memory, mapped, MADV_DONTDUMP);
    const bool wanted = lock == MemoryLock::Always || size <= SmallLockLimit;
    locked_ = wanted && ::mlock(memory, mapped) == 0;
    bytes_ = static_cast<std::uint8_t*>(memory);
    size_ = size;
    mapped_ = mapped;
}

SecretBuffer::~SecretBuffer() {
    release();
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

void SecretBuffer::wipe() {
    wipeBytes(bytes_, size_);
}

void SecretBuffer::release() {
    if (bytes_ == nullptr) {
        return;
    }
    wipeBytes(bytes_, mapped_);
    if (locked_) {
        ::munlock(bytes_, mapped_);
    }
    ::munmap(bytes_, mapped_);
    bytes_ = nullptr;
    size_ = 0;
    mapped_ = 0;
    locked_ = false;
}

void keepProcessMemoryPrivate() {
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace quillmar
