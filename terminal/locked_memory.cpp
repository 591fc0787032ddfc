/*
 * Hands out private anonymous pages and wipes them before unmapping; both calls round the size
 * alike, so they must be given the same byte count.
 */
#include "terminal/locked_memory.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quillmar {

namespace {

std::size_t wholePages(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up: with 4096-byte pages, 5000 becomes 8192.
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* mapLockedPages(std::size_t bytes) {
    const std::size_t size = wholePages(bytes);
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    ::madvise(pages, size, MADV_DONTDUMP);
    ::mlock(pages, size);
    return pages;
}

void unmapLockedPages(void* pages, std::size_t bytes) {
    const std::size_t size = wholePages(bytes);
    // Wiped while still locked, so the contents cannot be swapped out in between.
    explicit_bzero(pages, size);
    ::munlock(pages, size);
    ::munmap(pages, size);
}

}  // namespace quillmar
