// Sixteen payload bytes at a time with SSE4.1: four vectors of four generator states, the key
// lookups as byte shuffles over the key's eight 16-byte pieces. Built into every program and
// run only where the processor has the instructions.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "cipher/random_jump.h"
#include "cipher/transform_kernels.h"

#define QM_SSE41 __attribute__((target("sse4.1")))

namespace quillmar::kernels {

namespace {

constexpr std::size_t Width = 16;
constexpr AffineStep OneDraw = stepsOf(1);
constexpr AffineStep Stride = stepsOf(Width * DrawsPerByte);

// The key's eight 16-byte pieces as differences: delta[0] is piece 0 and delta[k] piece k - 1
// XOR piece k.
struct KeyTables {
    __m128i delta[8];
};

QM_SSE41 inline KeyTables tablesOf(const KeyBlock& key) {
    KeyTables t;
    __m128i before = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        const __m128i piece =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.bytes.data() + 16 * i));
        t.delta[i] = _mm_xor_si128(before, piece);
        before = piece;
    }
    return t;
}

// key[idx] for sixteen indices 0..127. A shuffle by idx - 16k gives delta[k] at the low four
// bits for every index from 16k on and zero below it (the top bit set), so the XOR of all eight
// is the piece the index falls in: no blends, and the eight shuffles are independent.
QM_SSE41 inline __m128i lookup(const KeyTables& t, __m128i idx) {
    __m128i x[8];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        x[k] = _mm_shuffle_epi8(t.delta[k],
                                _mm_sub_epi8(idx, _mm_set1_epi8(static_cast<char>(16 * k))));
    }
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(x[0], x[1]), _mm_xor_si128(x[2], x[3])),
                         _mm_xor_si128(_mm_xor_si128(x[4], x[5]), _mm_xor_si128(x[6], x[7])));
}

QM_SSE41 inline __m128i affine(__m128i s, const AffineStep& step) {
    return _mm_add_epi32(_mm_mullo_epi32(s, _mm_set1_epi32(static_cast<int>(step.multiplier))),
                         _mm_set1_epi32(static_cast<int>(step.increment)));
}

// Generator states for sixteen consecutive bytes, each lane holding the state of its byte's
// first draw (the second is one step on, the same byte sixteen places on one stride on: two
// multiplies a vector). Vector v, lane l is byte 4v + l, the order in which the packs below put
// them.
struct Draws16 {
    __m128i state[4];

    QM_SSE41 explicit Draws16(std::uint32_t start) {
#pragma GCC unroll 16
        for (int v = 0; v < 4; ++v) {
            alignas(16) std::uint32_t lanes[4];
#pragma GCC unroll 16
            for (int l = 0; l < 4; ++l) {
                lanes[l] =
                    jumpState(start, static_cast<std::uint64_t>(4 * v + l) * DrawsPerByte + 1);
            }
            state[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        }
    }

    // The key indices and the byte draws of the next sixteen bytes.
    QM_SSE41 void next(__m128i& r1, __m128i& r2) {
        __m128i i[4];
        __m128i b[4];
#pragma GCC unroll 16
        for (int v = 0; v < 4; ++v) {
            i[v] = _mm_srli_epi32(state[v], 25);
            b[v] = _mm_srli_epi32(affine(state[v], OneDraw), 24);
            state[v] = affine(state[v], Stride);
        }
        r1 = _mm_packus_epi16(_mm_packus_epi32(i[0], i[1]), _mm_packus_epi32(i[2], i[3]));
        r2 = _mm_packus_epi16(_mm_packus_epi32(b[0], b[1]), _mm_packus_epi32(b[2], b[3]));
    }
};

QM_SSE41 inline std::uint32_t horizontalSum(__m128i sums) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint32_t>(_mm_extract_epi64(sums, 1));
}

QM_SSE41 inline __m128i halve(__m128i bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 1), _mm_set1_epi8(0x7F));
}

QM_SSE41 std::uint32_t encrypt(const KeyBlock& key, std::uint32_t state, std::uint8_t prev,
                               const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const KeyTables t = tablesOf(key);
    Draws16 draws(state);
    __m128i last = _mm_insert_epi8(_mm_setzero_si128(), prev, 15);
    __m128i total = _mm_setzero_si128();
    std::size_t j = 0;
    for (; j + Width <= n; j += Width) {
        __m128i r1;
        __m128i r2;
        draws.next(r1, r2);
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        total = _mm_add_epi64(total, _mm_sad_epu8(p, _mm_setzero_si128()));
        const __m128i before = _mm_alignr_epi8(p, last, 15);  // in[j - 1 .. j + 14]
        const __m128i x = _mm_add_epi8(_mm_add_epi8(lookup(t, r1), r2),
                                       _mm_add_epi8(lookup(t, halve(before)), p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), x);
        last = p;
    }
    std::uint32_t sum = horizontalSum(total);
    if (j < n) {
        const auto chain = static_cast<std::uint8_t>(_mm_extract_epi8(last, 15));
        sum += portable.encrypt(key, jumpState(state, j * DrawsPerByte), chain, in + j, out + j,
                                n - j);
    }
    return sum;
}

QM_SSE41 void removeDraws(const KeyBlock& key, std::uint32_t state, const std::uint8_t* in,
                          std::uint8_t* out, std::size_t n) {
    const KeyTables t = tablesOf(key);
    Draws16 draws(state);
    std::size_t j = 0;
    for (; j + Width <= n; j += Width) {
        __m128i r1;
        __m128i r2;
        draws.next(r1, r2);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                         _mm_sub_epi8(_mm_sub_epi8(x, r2), lookup(t, r1)));
    }
    if (j < n) {
        portable.removeDraws(key, jumpState(state, j * DrawsPerByte), in + j, out + j, n - j);
    }
}

constexpr std::size_t MergeCheckBytes = 16;

template <int Vectors>
QM_SSE41 std::size_t lockstepOver(const KeyTables& t, const std::uint8_t* d, std::size_t n,
                                  std::uint8_t* classes) {
    __m128i c[Vectors];
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; ++v) {
        c[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes + 16 * v));
    }
    std::size_t j = 0;
    bool merged = false;
    while (j < n && !merged) {
        const std::size_t end = j + MergeCheckBytes < n ? j + MergeCheckBytes : n;
        for (; j < end; ++j) {
            const __m128i dj = _mm_set1_epi8(static_cast<char>(d[j]));
#pragma GCC unroll 16
            for (int v = 0; v < Vectors; ++v) {
                c[v] = halve(_mm_sub_epi8(dj, lookup(t, c[v])));
            }
        }
        const __m128i first = _mm_shuffle_epi8(c[0], _mm_setzero_si128());
        __m128i same = _mm_cmpeq_epi8(c[0], first);
#pragma GCC unroll 16
        for (int v = 1; v < Vectors; ++v) {
            same = _mm_and_si128(same, _mm_cmpeq_epi8(c[v], first));
        }
        merged = _mm_movemask_epi8(same) == 0xFFFF;
    }
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(classes + 16 * v), c[v]);
    }
    return j;
}

QM_SSE41 std::size_t lockstep(const KeyBlock& key, const std::uint8_t* d, std::size_t n,
                              std::uint8_t* classes, int count) {
    const KeyTables t = tablesOf(key);
    switch ((count + 15) / 16) {
        case 1:
            return lockstepOver<1>(t, d, n, classes);
        case 2:
            return lockstepOver<2>(t, d, n, classes);
        case 3:
        case 4:
            return lockstepOver<4>(t, d, n, classes);
        default:
            return lockstepOver<8>(t, d, n, classes);
    }
}

QM_SSE41 std::uint32_t sum(const std::uint8_t* bytes, std::size_t n) {
    __m128i total = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + Width <= n; i += Width) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        total = _mm_add_epi64(total, _mm_sad_epu8(b, _mm_setzero_si128()));
    }
    return horizontalSum(total) + portable.sum(bytes + i, n - i);
}

// Sixteen rows of sixteen bytes transposed, given with their rows in bit-reversed order (as
// BitReversed lists them): four rounds of interleaving rows i and i + 8.
constexpr int BitReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

QM_SSE41 inline void transposeBitReversed(__m128i* x) {
    __m128i t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(x[i], x[i + 8]);
        t[2 * i + 1] = _mm_unpackhi_epi8(x[i], x[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        x[2 * i] = _mm_unpacklo_epi16(t[i], t[i + 8]);
        x[2 * i + 1] = _mm_unpackhi_epi16(t[i], t[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm_unpacklo_epi32(x[i], x[i + 8]);
        t[2 * i + 1] = _mm_unpackhi_epi32(x[i], x[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        x[2 * i] = _mm_unpacklo_epi64(t[i], t[i + 8]);
        x[2 * i + 1] = _mm_unpackhi_epi64(t[i], t[i + 8]);
    }
}

// Sixteen chains in the lanes of one vector: tiles of 16 bytes of each are transposed so that
// a row holds one byte of every chain, and each row costs one vector lookup for all sixteen.
QM_SSE41 void resolveChains(const KeyBlock& key, ChainJob* jobs, std::size_t count) {
    constexpr std::size_t Lanes = 16;
    const KeyTables t = tablesOf(key);
    std::size_t first = 0;
    for (; first + Lanes <= count; first += Lanes) {
        ChainJob* g = jobs + first;
        std::size_t common = g[0].length;
        alignas(16) std::uint8_t classes[Lanes];
#pragma GCC unroll 16
        for (std::size_t k = 0; k < Lanes; ++k) {
            common = std::min(common, g[k].length);
            classes[k] = g[k].chainClass;
        }
        __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(classes));
        std::size_t j = 0;
        for (; j + Width <= common; j += Width) {
            __m128i x[16];
#pragma GCC unroll 16
            for (int r = 0; r < 16; ++r) {
                x[r] =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[BitReversed[r]].bytes + j));
            }
            transposeBitReversed(x);  // x[i]: byte j + i of every chain
            __m128i y[16];
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i) {
                const __m128i p = _mm_sub_epi8(x[i], lookup(t, c));
                c = halve(p);
                y[BitReversed[i]] = p;
            }
            transposeBitReversed(y);  // y[k]: chain k again
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(g[k].bytes + j), y[k]);
            }
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(classes), c);
#pragma GCC unroll 16
        for (std::size_t k = 0; k < Lanes; ++k) {
            g[k].bytes += j;
            g[k].length -= j;
            g[k].chainClass = classes[k];
        }
        quillmar::resolveChains(key, g, Lanes);
#pragma GCC unroll 16
        for (std::size_t k = 0; k < Lanes; ++k) {
            g[k].bytes -= j;
            g[k].length += j;
        }
    }
    quillmar::resolveChains(key, jobs + first, count - first);
}

QM_SSE41 std::uint32_t decryptChains(const KeyBlock& key, DecryptJob* jobs, std::size_t count) {
    return decryptChainsInWindows(sse41, key, jobs, count);
}

// The key's pieces and their differences live in the vector registers while a kernel runs: each
// entry point clears every one it may use before it returns, so that no fragment of the key
// outlives the call there.
QM_SSE41 inline void clearVectorRegisters() {
#if defined(__x86_64__)
    asm volatile(
        "pxor %%xmm0, %%xmm0\n"
        "pxor %%xmm1, %%xmm1\n"
        "pxor %%xmm2, %%xmm2\n"
        "pxor %%xmm3, %%xmm3\n"
        "pxor %%xmm4, %%xmm4\n"
        "pxor %%xmm5, %%xmm5\n"
        "pxor %%xmm6, %%xmm6\n"
        "pxor %%xmm7, %%xmm7\n"
        "pxor %%xmm8, %%xmm8\n"
        "pxor %%xmm9, %%xmm9\n"
        "pxor %%xmm10, %%xmm10\n"
        "pxor %%xmm11, %%xmm11\n"
        "pxor %%xmm12, %%xmm12\n"
        "pxor %%xmm13, %%xmm13\n"
        "pxor %%xmm14, %%xmm14\n"
        "pxor %%xmm15, %%xmm15\n"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#else
    asm volatile(
        "pxor %%xmm0, %%xmm0\n"
        "pxor %%xmm1, %%xmm1\n"
        "pxor %%xmm2, %%xmm2\n"
        "pxor %%xmm3, %%xmm3\n"
        "pxor %%xmm4, %%xmm4\n"
        "pxor %%xmm5, %%xmm5\n"
        "pxor %%xmm6, %%xmm6\n"
        "pxor %%xmm7, %%xmm7\n"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
}

template <auto Body>
struct Cleared;

template <class Result, class... Args, Result (*Body)(Args...)>
struct Cleared<Body> {
    QM_SSE41 static Result call(Args... args) {
        if constexpr (std::is_void_v<Result>) {
            Body(args...);
            clearVectorRegisters();
        } else {
            const Result result = Body(args...);
            clearVectorRegisters();
            return result;
        }
    }
};

}  // namespace

// decryptChains is made of the entry points above, each of which clears the registers.
const KernelOps sse41{Cleared<encrypt>::call,
                      Cleared<removeDraws>::call,
                      Cleared<lockstep>::call,
                      Cleared<sum>::call,
                      Cleared<resolveChains>::call,
                      decryptChains,
                      16};

}  // namespace quillmar::kernels

#else

#include "cipher/transform_kernels.h"

namespace quillmar::kernels {
// Not an x86 processor: never chosen (kernelSupported), and the portable kernel all the same.
const KernelOps sse41 = portable;
}  // namespace quillmar::kernels

#endif
