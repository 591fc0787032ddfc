#include "cipher/stack_scrub.h"

#include <cstddef>

#include "secrets/secret_buffer.h"

namespace quillmar {

namespace {

// Deeper than any transform goes: its frames hold a few KiB.
constexpr std::size_t ScrubbedBytes = 64 * 1024;

}  // namespace

[[gnu::noinline]] void scrubStack() {
    unsigned char area[ScrubbedBytes];
    wipeBytes(area, sizeof area);
    // The area counts as used, so the wipe is kept.
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace quillmar
