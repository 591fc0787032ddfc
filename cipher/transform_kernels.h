#pragma once
// Fast implementations of the payload transform's pieces, one set per instruction set. Each
// gives exactly the bytes of the one-byte loop in byte_transform.h; the tests hold every kernel
// to it. Which kernel runs is a value the caller passes, so a test can run each one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cipher/key_block.h"

namespace quillmar {

enum class Kernel : std::uint8_t { Portable, Sse41, Avx2 };

const char* kernelName(Kernel kernel);
bool kernelSupported(Kernel kernel);
// The fastest kernel this processor runs.
Kernel bestKernel();
// Every kernel this processor runs, the portable one first.
std::vector<Kernel> supportedKernels();

// The number of chain classes: the chaining byte enters only as chainByte div 2.
inline constexpr int ChainClasses = 128;

// A chain to turn into plaintext (resolveChain), one of several run at once so that their
// latencies overlap.
struct ChainJob {
    std::uint8_t* bytes;
    std::size_t length;
    std::uint8_t chainClass;  // in: the class before the first byte; out: after the last
};

// A stretch of payload to decrypt from a known chain class, one of several run at once so that
// their chains' latencies overlap; in and out may be the same bytes.
struct DecryptJob {
    const std::uint8_t* in;
    std::uint8_t* out;
    std::size_t length;
    std::uint32_t state;      // the generator before the first byte's draws
    std::uint8_t chainClass;  // in: the class before the first byte; out: after the last
};

// What a kernel provides. `state` is the generator state before the first byte's draws.
struct KernelOps {
    // out[j] = key[r1] + r2 + key[prev >> 1] + in[j], prev being in[j - 1] (`prev` for j = 0);
    // returns the sum of the in bytes mod 2^32. in and out may be the same buffer.
    std::uint32_t (*encrypt)(const KeyBlock& key, std::uint32_t state, std::uint8_t prev,
                             const std::uint8_t* in, std::uint8_t* out, std::size_t n);
    // out[j] = in[j] - r2 - key[r1]: a decrypted byte before its chaining term.
    void (*removeDraws)(const KeyBlock& key, std::uint32_t state, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t n);
    // Runs chain classes through the bytes that removeDraws left: each classes[c] becomes
    // (d - key[classes[c]]) div 2 per byte d. Runs the first `count` (1..128) of them, and may
    // run more of the 128 entries up to its vector width (the caller fills those with copies).
    // Stops as soon as a check finds all of them equal and returns how many bytes it took;
    // returns n when they never were.
    std::size_t (*lockstep)(const KeyBlock& key, const std::uint8_t* d, std::size_t n,
                            std::uint8_t* classes, int count);
    // The sum of the bytes, mod 2^32.
    std::uint32_t (*sum)(const std::uint8_t* bytes, std::size_t n);
    // resolveChains (below), as fast as this kernel can.
    void (*resolveChains)(const KeyBlock& key, ChainJob* jobs, std::size_t count);
    // Decrypts every job (the jobs' bytes do not overlap) and returns the sum of all their
    // plaintext bytes mod 2^32: removeDraws and resolveChain in one pass over the bytes.
    std::uint32_t (*decryptChains)(const KeyBlock& key, DecryptJob* jobs, std::size_t count);
    // How many classes a lockstep runs for the price of one: merging them further gains nothing.
    int lockstepWidth;
};

const KernelOps& kernelOps(Kernel kernel);

// Turns bytes left by removeDraws into plaintext from a known chain class, in place, and
// returns the class after the last byte.
std::uint8_t resolveChain(const KeyBlock& key, std::uint8_t chainClass, std::uint8_t* d,
                          std::size_t n);

// The portable form of KernelOps::resolveChains.
void resolveChains(const KeyBlock& key, ChainJob* jobs, std::size_t count);

// KernelOps::decryptChains from a kernel's removeDraws, resolveChains and sum, a window of
// each job at a time so that the bytes stay in the cache between the three.
std::uint32_t decryptChainsInWindows(const KernelOps& ops, const KeyBlock& key, DecryptJob* jobs,
                                     std::size_t count);

namespace kernels {
// The instruction-set specific halves, each in its own file.
extern const KernelOps portable;
extern const KernelOps sse41;
extern const KernelOps avx2;
}  // namespace kernels

}  // namespace quillmar
