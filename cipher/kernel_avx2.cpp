// Thirty-two payload bytes at a time with AVX2: four vectors of eight generator states, the key
// lookups as byte shuffles over the key's eight 16-byte pieces. Built into every program and
// run only where the processor has the instructions.
#include <immintrin.h>

#include "cipher/random_jump.h"
#include "cipher/transform_kernels.h"

#define QM_AVX2 __attribute__((target("avx2")))

namespace quillmar::kernels {

namespace {

constexpr std::size_t Width = 32;
constexpr AffineStep FirstDraw = stepsOf(1);
constexpr AffineStep SecondDraw = stepsOf(2);
constexpr AffineStep Stride = stepsOf(Width * DrawsPerByte);

struct KeyTables {
    __m256i piece[8];  // each 16-byte piece in both halves: shuffles stay within a half
};

QM_AVX2 inline KeyTables tablesOf(const KeyBlock& key) {
    KeyTables t;
    for (int i = 0; i < 8; ++i) {
        t.piece[i] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.bytes.data() + 16 * i)));
    }
    return t;
}

// key[idx] for 32 indices 0..127: a shuffle picks within each piece by the low four bits,
// blends pick the piece by bits 4, 5 and 6 (moved to each byte's top bit, which blendv reads).
QM_AVX2 inline __m256i lookup(const KeyTables& t, __m256i idx) {
    const __m256i bit4 = _mm256_slli_epi16(idx, 3);
    const __m256i bit5 = _mm256_slli_epi16(idx, 2);
    const __m256i bit6 = _mm256_slli_epi16(idx, 1);
    const __m256i a = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.piece[0], idx),
                                         _mm256_shuffle_epi8(t.piece[1], idx), bit4);
    const __m256i b = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.piece[2], idx),
                                         _mm256_shuffle_epi8(t.piece[3], idx), bit4);
    const __m256i c = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.piece[4], idx),
                                         _mm256_shuffle_epi8(t.piece[5], idx), bit4);
    const __m256i d = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.piece[6], idx),
                                         _mm256_shuffle_epi8(t.piece[7], idx), bit4);
    return _mm256_blendv_epi8(_mm256_blendv_epi8(a, b, bit5), _mm256_blendv_epi8(c, d, bit5), bit6);
}

QM_AVX2 inline __m256i affine(__m256i s, const AffineStep& step) {
    return _mm256_add_epi32(
        _mm256_mullo_epi32(s, _mm256_set1_epi32(static_cast<int>(step.multiplier))),
        _mm256_set1_epi32(static_cast<int>(step.increment)));
}

// Generator states for 32 consecutive bytes. The packs below work within 128-bit halves, so
// vector v, lane l is byte 4v + l for l < 4 and byte 16 + 4v + (l - 4) for the others: packed,
// they come out in byte order.
struct Draws32 {
    __m256i state[4];

    QM_AVX2 explicit Draws32(std::uint32_t start) {
        for (int v = 0; v < 4; ++v) {
            alignas(32) std::uint32_t lanes[8];
            for (int l = 0; l < 8; ++l) {
                const int byte = l < 4 ? 4 * v + l : 16 + 4 * v + (l - 4);
                lanes[l] = jumpState(start, static_cast<std::uint64_t>(byte) * DrawsPerByte);
            }
            state[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        }
    }

    QM_AVX2 void next(__m256i& r1, __m256i& r2) {
        __m256i i[4];
        __m256i b[4];
        for (int v = 0; v < 4; ++v) {
            i[v] = _mm256_srli_epi32(affine(state[v], FirstDraw), 25);
            b[v] = _mm256_srli_epi32(affine(state[v], SecondDraw), 24);
            state[v] = affine(state[v], Stride);
        }
        r1 = _mm256_packus_epi16(_mm256_packus_epi32(i[0], i[1]), _mm256_packus_epi32(i[2], i[3]));
        r2 = _mm256_packus_epi16(_mm256_packus_epi32(b[0], b[1]), _mm256_packus_epi32(b[2], b[3]));
    }
};

QM_AVX2 inline __m256i halve(__m256i bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 1), _mm256_set1_epi8(0x7F));
}

QM_AVX2 void encrypt(const KeyBlock& key, std::uint32_t state, std::uint8_t prev,
                     const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const KeyTables t = tablesOf(key);
    Draws32 draws(state);
    __m256i last = _mm256_set_epi8(static_cast<char>(prev), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    std::size_t j = 0;
    for (; j + Width <= n; j += Width) {
        __m256i r1;
        __m256i r2;
        draws.next(r1, r2);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        // in[j - 1 .. j + 30], from registers only, so that out may overwrite in.
        const __m256i seam = _mm256_permute2x128_si256(last, p, 0x21);
        const __m256i before = _mm256_alignr_epi8(p, seam, 15);
        const __m256i x = _mm256_add_epi8(_mm256_add_epi8(lookup(t, r1), r2),
                                          _mm256_add_epi8(lookup(t, halve(before)), p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), x);
        last = p;
    }
    if (j < n) {
        const auto chain = static_cast<std::uint8_t>(_mm256_extract_epi8(last, 31));
        portable.encrypt(key, jumpState(state, j * DrawsPerByte), chain, in + j, out + j, n - j);
    }
}

QM_AVX2 void removeDraws(const KeyBlock& key, std::uint32_t state, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t n) {
    const KeyTables t = tablesOf(key);
    Draws32 draws(state);
    std::size_t j = 0;
    for (; j + Width <= n; j += Width) {
        __m256i r1;
        __m256i r2;
        draws.next(r1, r2);
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                            _mm256_sub_epi8(_mm256_sub_epi8(x, r2), lookup(t, r1)));
    }
    if (j < n) {
        portable.removeDraws(key, jumpState(state, j * DrawsPerByte), in + j, out + j, n - j);
    }
}

constexpr std::size_t MergeCheckBytes = 16;

QM_AVX2 std::size_t lockstep(const KeyBlock& key, const std::uint8_t* d, std::size_t n,
                             std::uint8_t* classes) {
    const KeyTables t = tablesOf(key);
    __m256i c[4];
    for (int v = 0; v < 4; ++v) {
        c[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(classes + 32 * v));
    }
    std::size_t j = 0;
    bool merged = false;
    while (j < n && !merged) {
        const std::size_t end = j + MergeCheckBytes < n ? j + MergeCheckBytes : n;
        for (; j < end; ++j) {
            const __m256i dj = _mm256_set1_epi8(static_cast<char>(d[j]));
            for (int v = 0; v < 4; ++v) {
                c[v] = halve(_mm256_sub_epi8(dj, lookup(t, c[v])));
            }
        }
        const __m256i first =
            _mm256_set1_epi8(static_cast<char>(_mm_cvtsi128_si32(_mm256_castsi256_si128(c[0]))));
        __m256i same = _mm256_cmpeq_epi8(c[0], first);
        for (int v = 1; v < 4; ++v) {
            same = _mm256_and_si256(same, _mm256_cmpeq_epi8(c[v], first));
        }
        merged = _mm256_movemask_epi8(same) == -1;
    }
    for (int v = 0; v < 4; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(classes + 32 * v), c[v]);
    }
    return j;
}

QM_AVX2 std::uint32_t sum(const std::uint8_t* bytes, std::size_t n) {
    __m256i total = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + Width <= n; i += Width) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(b, _mm256_setzero_si256()));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    const auto vectorPart = static_cast<std::uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    return vectorPart + portable.sum(bytes + i, n - i);
}

}  // namespace

// The chains run sixteen to a vector already; the SSE form is as fast as a wider one would be
// with half its lanes waiting for the shortest chain.
const KernelOps avx2{encrypt, removeDraws, lockstep, sum, sse41.resolveChains};

}  // namespace quillmar::kernels
