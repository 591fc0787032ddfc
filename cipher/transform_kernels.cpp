#include "cipher/transform_kernels.h"

#include <algorithm>

#include "cipher/random_jump.h"

namespace quillmar {

const char* kernelName(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable:
            return "portable";
        case Kernel::Sse41:
            return "sse4.1";
        case Kernel::Avx2:
            return "avx2";
    }
    return "?";
}

bool kernelSupported(Kernel kernel) {
    switch (kernel) {
        case Kernel::Portable:
            return true;
#if defined(__x86_64__) || defined(__i386__)
        case Kernel::Sse41:
            return __builtin_cpu_supports("sse4.1");
        case Kernel::Avx2:
            return __builtin_cpu_supports("avx2");
#else
        // Takes in both vector kernels on processors that are not x86.
        default:
            return false;
#endif
    }
    return false;
}

Kernel bestKernel() {
    // The order is the preference: the first supported one wins.
    for (const Kernel k : {Kernel::Avx2, Kernel::Sse41}) {
        if (kernelSupported(k)) {
            return k;
        }
    }
    return Kernel::Portable;
}

std::vector<Kernel> supportedKernels() {
    std::vector<Kernel> all;
    for (const Kernel k : {Kernel::Portable, Kernel::Sse41, Kernel::Avx2}) {
        if (kernelSupported(k)) {
            all.push_back(k);
        }
    }
    return all;
}

const KernelOps& kernelOps(Kernel kernel) {
    switch (kernel) {
        case Kernel::Sse41:
            return kernels::sse41;
        case Kernel::Avx2:
            return kernels::avx2;
        case Kernel::Portable:
            break;
    }
    return kernels::portable;
}

std::uint8_t resolveChain(const KeyBlock& key, std::uint8_t chainClass, std::uint8_t* d,
                          std::size_t n) {
    const std::uint8_t* k = key.bytes.data();
    unsigned c = chainClass;
    for (std::size_t j = 0; j < n; ++j) {
        // Wraps mod 256: d[j] = 10 and k[c] = 250 give p = 16, so the next class is 8. The halving
        // keeps c below 128, inside the key.
        const auto p = static_cast<std::uint8_t>(d[j] - k[c]);
        d[j] = p;
        c = p >> 1;
    }
    return static_cast<std::uint8_t>(c);
}

void resolveChains(const KeyBlock& key, ChainJob* jobs, std::size_t count) {
    constexpr std::size_t Ways = 8;
    const std::uint8_t* k = key.bytes.data();
    for (std::size_t first = 0; first < count; first += Ways) {
        const std::size_t ways = std::min(Ways, count - first);
        ChainJob* group = jobs + first;
        // Only the last group can be short, so the return below skips no job.
        if (ways < Ways) {
            for (std::size_t g = 0; g < ways; ++g) {
                group[g].chainClass =
                    resolveChain(key, group[g].chainClass, group[g].bytes, group[g].length);
            }
            return;
        }
        // The interleaved loop tests no chain's own end, so it stops at the shortest; one empty
        // job leaves all eight to the tail loop.
        std::size_t common = group[0].length;
        for (std::size_t g = 1; g < Ways; ++g) {
            common = std::min(common, group[g].length);
        }
        std::uint8_t* b[Ways];
        unsigned c[Ways];
        for (std::size_t g = 0; g < Ways; ++g) {
            b[g] = group[g].bytes;
            c[g] = group[g].chainClass;
        }
        for (std::size_t j = 0; j < common; ++j) {
            for (std::size_t g = 0; g < Ways; ++g) {
                const auto p = static_cast<std::uint8_t>(b[g][j] - k[c[g]]);
                b[g][j] = p;
                c[g] = p >> 1u;
            }
        }
        // A chain with nothing left still passes through here, which stores its end class in the
        // job.
        for (std::size_t g = 0; g < Ways; ++g) {
            group[g].chainClass = resolveChain(key, static_cast<std::uint8_t>(c[g]), b[g] + common,
                                               group[g].length - common);
        }
    }
}

std::uint32_t decryptChainsInWindows(const KernelOps& ops, const KeyBlock& key, DecryptJob* jobs,
                                     std::size_t count) {
    // Thirty-two windows of 2 KiB: well inside the second-level cache.
    constexpr std::size_t Group = 32;
    constexpr std::size_t Window = 2048;
    constexpr AffineStep WindowStep = stepsOf(Window * DrawsPerByte);
    std::uint32_t total = 0;
    for (std::size_t first = 0; first < count; first += Group) {
        DecryptJob* g = jobs + first;
        const std::size_t ways = std::min(Group, count - first);
        std::size_t longest = 0;
        std::uint32_t state[Group];
        for (std::size_t k = 0; k < ways; ++k) {
            longest = std::max(longest, g[k].length);
            state[k] = g[k].state;
        }
        for (std::size_t at = 0; at < longest; at += Window) {
            ChainJob window[Group];
            std::size_t live = 0;
            std::size_t owner[Group];
            for (std::size_t k = 0; k < ways; ++k) {
                if (at >= g[k].length) {
                    continue;
                }
                const std::size_t len = std::min(Window, g[k].length - at);
                ops.removeDraws(key, state[k], g[k].in + at, g[k].out + at, len);
                state[k] = WindowStep.apply(state[k]);
                window[live] = {g[k].out + at, len, g[k].chainClass};
                owner[live++] = k;
            }
            ops.resolveChains(key, window, live);
            for (std::size_t w = 0; w < live; ++w) {
                g[owner[w]].chainClass = window[w].chainClass;
                total += ops.sum(window[w].bytes, window[w].length);
            }
        }
    }
    return total;
}

}  // namespace quillmar
