// No fragment of the key stays in the vector registers once a kernel's call or a payload
// transform on the calling thread returns: the registers are read straight after each call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cipher/payload_engine.h"
#include "cipher/transform_kernels.h"

#if defined(__x86_64__)

namespace quillmar {
namespace {

struct VectorRegisters {
    alignas(32) std::uint8_t bytes[16][32]{};
};

// Inlined where it is called, so that nothing runs between the call before it and the reads.
[[gnu::always_inline]] inline void readRegisters(VectorRegisters& r, bool wide) {
    std::uint8_t(*b)[32] = r.bytes;
    if (wide) {
        asm volatile(
            "vmovdqu %%ymm0, 0(%0)\n vmovdqu %%ymm1, 32(%0)\n vmovdqu %%ymm2, 64(%0)\n"
            "vmovdqu %%ymm3, 96(%0)\n vmovdqu %%ymm4, 128(%0)\n vmovdqu %%ymm5, 160(%0)\n"
            "vmovdqu %%ymm6, 192(%0)\n vmovdqu %%ymm7, 224(%0)\n vmovdqu %%ymm8, 256(%0)\n"
            "vmovdqu %%ymm9, 288(%0)\n vmovdqu %%ymm10, 320(%0)\n vmovdqu %%ymm11, 352(%0)\n"
            "vmovdqu %%ymm12, 384(%0)\n vmovdqu %%ymm13, 416(%0)\n vmovdqu %%ymm14, 448(%0)\n"
            "vmovdqu %%ymm15, 480(%0)\n"
            :
            : "r"(b)
            : "memory");
    } else {
        asm volatile(
            "movdqu %%xmm0, 0(%0)\n movdqu %%xmm1, 32(%0)\n movdqu %%xmm2, 64(%0)\n"
            "movdqu %%xmm3, 96(%0)\n movdqu %%xmm4, 128(%0)\n movdqu %%xmm5, 160(%0)\n"
            "movdqu %%xmm6, 192(%0)\n movdqu %%xmm7, 224(%0)\n movdqu %%xmm8, 256(%0)\n"
            "movdqu %%xmm9, 288(%0)\n movdqu %%xmm10, 320(%0)\n movdqu %%xmm11, 352(%0)\n"
            "movdqu %%xmm12, 384(%0)\n movdqu %%xmm13, 416(%0)\n movdqu %%xmm14, 448(%0)\n"
            "movdqu %%xmm15, 480(%0)\n"
            :
            : "r"(b)
            : "memory");
    }
}

// The key's eight 16-byte pieces and the differences of neighbours, as the kernels hold them.
std::vector<std::string> fragmentsOf(const KeyBlock& key) {
    std::vector<std::string> all;
    for (int i = 0; i < 8; ++i) {
        std::string piece(16, '\0');
        std::string delta(16, '\0');
        for (int j = 0; j < 16; ++j) {
            piece[j] = static_cast<char>(key.bytes[16 * i + j]);
            delta[j] =
                static_cast<char>(key.bytes[16 * i + j] ^ (i > 0 ? key.bytes[16 * i + j - 16] : 0));
        }
        all.push_back(piece);
        all.push_back(delta);
    }
    return all;
}

int fragmentsLeft(const VectorRegisters& r, const KeyBlock& key) {
    int left = 0;
    for (const std::string& f : fragmentsOf(key)) {
        for (const auto& reg : r.bytes) {
            for (int half = 0; half < 2; ++half) {
                left += std::memcmp(reg + 16 * half, f.data(), 16) == 0 ? 1 : 0;
            }
        }
    }
    return left;
}

TEST(VectorRegisters, NoFragmentOfTheKeyOutlivesACall) {
    std::mt19937 gen(7);
    KeyBlock key;
    for (auto& b : key.bytes) {
        b = static_cast<std::uint8_t>(gen());
    }
    std::vector<std::uint8_t> in(4096);
    for (auto& b : in) {
        b = static_cast<std::uint8_t>(gen());
    }
    std::vector<std::uint8_t> out(in.size());
    const bool wide = kernelSupported(Kernel::Avx2);
    for (const Kernel kernel : supportedKernels()) {
        if (kernel == Kernel::Portable) {
            continue;
        }
        const KernelOps& ops = kernelOps(kernel);
        const EngineSettings alone{kernel, nullptr};
        const std::vector<std::pair<const char*, std::function<void(VectorRegisters&)>>> calls{
            {"encrypt",
             [&](VectorRegisters& r) {
                 (void)ops.encrypt(key, 5, 9, in.data(), out.data(), in.size());
                 readRegisters(r, wide);
             }},
            {"removeDraws",
             [&](VectorRegisters& r) {
                 ops.removeDraws(key, 5, in.data(), out.data(), in.size());
                 readRegisters(r, wide);
             }},
            {"lockstep",
             [&](VectorRegisters& r) {
                 std::uint8_t classes[ChainClasses];
                 for (int c = 0; c < ChainClasses; ++c) {
                     classes[c] = static_cast<std::uint8_t>(c);
                 }
                 (void)ops.lockstep(key, in.data(), in.size(), classes, ChainClasses);
                 readRegisters(r, wide);
             }},
            {"resolveChains",
             [&](VectorRegisters& r) {
                 std::vector<ChainJob> jobs;
                 for (std::size_t j = 0; j < 64; ++j) {
                     jobs.push_back({out.data() + 64 * j, 64, static_cast<std::uint8_t>(j)});
                 }
                 ops.resolveChains(key, jobs.data(), jobs.size());
                 readRegisters(r, wide);
             }},
            {"decryptChains",
             [&](VectorRegisters& r) {
                 std::vector<DecryptJob> jobs;
                 for (std::size_t j = 0; j < 32; ++j) {
                     jobs.push_back({in.data() + 128 * j, out.data() + 128 * j, 128,
                                     static_cast<std::uint32_t>(j), static_cast<std::uint8_t>(j)});
                 }
                 (void)ops.decryptChains(key, jobs.data(), jobs.size());
                 readRegisters(r, wide);
             }},
            {"encryptPayload",
             [&](VectorRegisters& r) {
                 (void)encryptPayload(key, alone, 5, 9, in, out);
                 readRegisters(r, wide);
             }},
            {"decryptPayload",
             [&](VectorRegisters& r) {
                 (void)decryptPayload(key, alone, 5, 9, in, out);
                 readRegisters(r, wide);
             }},
        };
        for (const auto& [name, call] : calls) {
            VectorRegisters r;
            call(r);
            EXPECT_EQ(fragmentsLeft(r, key), 0) << kernelName(kernel) << " " << name;
        }
    }
}

}  // namespace
}  // namespace quillmar

#endif
