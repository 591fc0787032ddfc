// Thirty-two payload bytes at a time with AVX2: four vectors of eight generator states, the key
// lookups as byte shuffles over the key's eight 16-byte pieces. Built into every program and
// run only where the processor has the instructions.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "cipher/random_jump.h"
#include "cipher/transform_kernels.h"

#define QM_AVX2 __attribute__((target("avx2")))

namespace quillmar::kernels {

namespace {

constexpr std::size_t Width = 32;
constexpr AffineStep OneDraw = stepsOf(1);
constexpr AffineStep Stride = stepsOf(Width * DrawsPerByte);

// The key's eight 16-byte pieces, each in both halves (shuffles stay within a half), as
// differences: delta[0] is piece 0 and delta[k] piece k - 1 XOR piece k.
struct KeyTables {
    __m256i delta[8];
};

QM_AVX2 inline KeyTables tablesOf(const KeyBlock& key) {
    KeyTables t;
    __m256i before = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        const __m256i piece = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.bytes.data() + 16 * i)));
        t.delta[i] = _mm256_xor_si256(before, piece);
        before = piece;
    }
    return t;
}

// key[idx] for 32 indices 0..127. A shuffle by idx - 16k gives delta[k] at the low four bits
// for every index from 16k on and zero below it (the top bit set), so the XOR of all eight is
// the piece the index falls in: no blends, and the eight shuffles are independent.
QM_AVX2 inline __m256i lookup(const KeyTables& t, __m256i idx) {
    __m256i x[8];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        x[k] = _mm256_shuffle_epi8(
            t.delta[k], _mm256_sub_epi8(idx, _mm256_set1_epi8(static_cast<char>(16 * k))));
    }
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_xor_si256(x[0], x[1]), _mm256_xor_si256(x[2], x[3])),
        _mm256_xor_si256(_mm256_xor_si256(x[4], x[5]), _mm256_xor_si256(x[6], x[7])));
}

// key[idx] for 32 indices 0..127 from the key's pieces themselves: a shuffle of each piece by
// the low four bits, then three rounds of blends chosen by bits 4, 5 and 6 (each shifted into
// its byte's top bit). Fewer operations than the XOR of eight shuffles above, and fewer on the
// way from an index to its key byte, which a chain waits for.
struct KeyPieces {
    __m256i piece[8];
};

QM_AVX2 inline KeyPieces piecesOf(const KeyBlock& key) {
    KeyPieces t;
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        t.piece[i] = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.bytes.data() + 16 * i)));
    }
    return t;
}

// b where the top bit of a byte of `bits` is set, a elsewhere: the one instruction. Written out,
// as the compiler would otherwise compare `bits` with zero before each blend.
QM_AVX2 inline __m256i blendByTopBit(__m256i a, __m256i b, __m256i bits) {
    __m256i r;
    asm("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(a), "x"(b), "x"(bits));
    return r;
}

QM_AVX2 inline __m256i lookup(const KeyPieces& t, __m256i idx) {
    const __m256i bit4 = _mm256_slli_epi16(idx, 3);
    const __m256i a = blendByTopBit(_mm256_shuffle_epi8(t.piece[0], idx),
                                    _mm256_shuffle_epi8(t.piece[1], idx), bit4);
    const __m256i b = blendByTopBit(_mm256_shuffle_epi8(t.piece[2], idx),
                                    _mm256_shuffle_epi8(t.piece[3], idx), bit4);
    const __m256i bit5 = _mm256_slli_epi16(idx, 2);
    const __m256i ab = blendByTopBit(a, b, bit5);
    const __m256i c = blendByTopBit(_mm256_shuffle_epi8(t.piece[4], idx),
                                    _mm256_shuffle_epi8(t.piece[5], idx), bit4);
    const __m256i d = blendByTopBit(_mm256_shuffle_epi8(t.piece[6], idx),
                                    _mm256_shuffle_epi8(t.piece[7], idx), bit4);
    const __m256i cd = blendByTopBit(c, d, bit5);
    return blendByTopBit(ab, cd, _mm256_add_epi8(idx, idx));
}

QM_AVX2 inline __m256i affine(__m256i s, const AffineStep& step) {
    return _mm256_add_epi32(
        _mm256_mullo_epi32(s, _mm256_set1_epi32(static_cast<int>(step.multiplier))),
        _mm256_set1_epi32(static_cast<int>(step.increment)));
}

// Generator states for 32 consecutive bytes, each lane holding the state of its byte's first
// draw: the second draw is one step on, the same byte 32 places on is one stride on, so each
// vector costs two multiplies. The packs below work within 128-bit halves, so vector v, lane l
// is byte 4v + l for l < 4 and byte 16 + 4v + (l - 4) for the others: packed, they come out in
// byte order.
struct Draws32 {
    __m256i state[4];

    QM_AVX2 explicit Draws32(std::uint32_t start) {
#pragma GCC unroll 16
        for (int v = 0; v < 4; ++v) {
            alignas(32) std::uint32_t lanes[8];
#pragma GCC unroll 16
            for (int l = 0; l < 8; ++l) {
                const int byte = l < 4 ? 4 * v + l : 16 + 4 * v + (l - 4);
                lanes[l] = jumpState(start, static_cast<std::uint64_t>(byte) * DrawsPerByte + 1);
            }
            state[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        }
    }

    QM_AVX2 void next(__m256i& r1, __m256i& r2) {
        __m256i i[4];
        __m256i b[4];
#pragma GCC unroll 16
        for (int v = 0; v < 4; ++v) {
            i[v] = _mm256_srli_epi32(state[v], 25);
            b[v] = _mm256_srli_epi32(affine(state[v], OneDraw), 24);
            state[v] = affine(state[v], Stride);
        }
        r1 = _mm256_packus_epi16(_mm256_packus_epi32(i[0], i[1]), _mm256_packus_epi32(i[2], i[3]));
        r2 = _mm256_packus_epi16(_mm256_packus_epi32(b[0], b[1]), _mm256_packus_epi32(b[2], b[3]));
    }
};

QM_AVX2 inline std::uint32_t horizontalSum(__m256i sums) {
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    return static_cast<std::uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

QM_AVX2 inline __m256i halve(__m256i bytes) {
    return _mm256_and_si256(_mm256_srli_epi16(bytes, 1), _mm256_set1_epi8(0x7F));
}

QM_AVX2 std::uint32_t encrypt(const KeyBlock& key, std::uint32_t state, std::uint8_t prev,
                              const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const KeyTables t = tablesOf(key);
    Draws32 draws(state);
    __m256i last = _mm256_set_epi8(static_cast<char>(prev), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i total = _mm256_setzero_si256();
    std::size_t j = 0;
    for (; j + Width <= n; j += Width) {
        __m256i r1;
        __m256i r2;
        draws.next(r1, r2);
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(p, _mm256_setzero_si256()));
        // in[j - 1 .. j + 30], from registers only, so that out may overwrite in.
        const __m256i seam = _mm256_permute2x128_si256(last, p, 0x21);
        const __m256i before = _mm256_alignr_epi8(p, seam, 15);
        const __m256i x = _mm256_add_epi8(_mm256_add_epi8(lookup(t, r1), r2),
                                          _mm256_add_epi8(lookup(t, halve(before)), p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), x);
        last = p;
    }
    std::uint32_t sum = horizontalSum(total);
    if (j < n) {
        const auto chain = static_cast<std::uint8_t>(_mm256_extract_epi8(last, 31));
        sum += portable.encrypt(key, jumpState(state, j * DrawsPerByte), chain, in + j, out + j,
                                n - j);
    }
    return sum;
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

template <int Vectors>
QM_AVX2 std::size_t lockstepOver(const KeyTables& t, const std::uint8_t* d, std::size_t n,
                                 std::uint8_t* classes) {
    __m256i c[Vectors];
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; ++v) {
        c[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(classes + 32 * v));
    }
    std::size_t j = 0;
    bool merged = false;
    while (j < n && !merged) {
        const std::size_t end = j + MergeCheckBytes < n ? j + MergeCheckBytes : n;
        for (; j < end; ++j) {
            const __m256i dj = _mm256_set1_epi8(static_cast<char>(d[j]));
#pragma GCC unroll 16
            for (int v = 0; v < Vectors; ++v) {
                c[v] = halve(_mm256_sub_epi8(dj, lookup(t, c[v])));
            }
        }
        const __m256i first = _mm256_broadcastb_epi8(_mm256_castsi256_si128(c[0]));
        __m256i same = _mm256_cmpeq_epi8(c[0], first);
#pragma GCC unroll 16
        for (int v = 1; v < Vectors; ++v) {
            same = _mm256_and_si256(same, _mm256_cmpeq_epi8(c[v], first));
        }
        merged = _mm256_movemask_epi8(same) == -1;
    }
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; ++v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(classes + 32 * v), c[v]);
    }
    return j;
}

QM_AVX2 std::size_t lockstep(const KeyBlock& key, const std::uint8_t* d, std::size_t n,
                             std::uint8_t* classes, int count) {
    const KeyTables t = tablesOf(key);
    switch ((count + 31) / 32) {
        case 1:
            return lockstepOver<1>(t, d, n, classes);
        case 2:
            return lockstepOver<2>(t, d, n, classes);
        case 3:
            return lockstepOver<3>(t, d, n, classes);
        default:
            return lockstepOver<4>(t, d, n, classes);
    }
}

QM_AVX2 std::uint32_t sum(const std::uint8_t* bytes, std::size_t n) {
    __m256i total = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + Width <= n; i += Width) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
        total = _mm256_add_epi64(total, _mm256_sad_epu8(b, _mm256_setzero_si256()));
    }
    return horizontalSum(total) + portable.sum(bytes + i, n - i);
}

// Sixteen rows transposed within each 128-bit half, the rows given in bit-reversed order (as
// BitReversed lists them): four rounds of interleaving rows i and i + 8.
constexpr int BitReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

QM_AVX2 inline void transposeBitReversed(const __m256i* x, __m256i* out) {
    __m256i t[16];
    __m256i u[16];
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm256_unpacklo_epi8(x[i], x[i + 8]);
        t[2 * i + 1] = _mm256_unpackhi_epi8(x[i], x[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        u[2 * i] = _mm256_unpacklo_epi16(t[i], t[i + 8]);
        u[2 * i + 1] = _mm256_unpackhi_epi16(t[i], t[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(u[i], u[i + 8]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(u[i], u[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = _mm256_unpacklo_epi64(t[i], t[i + 8]);
        out[2 * i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 8]);
    }
}

// Thirty-two chains in the lanes of one vector, chains 0-15 in the low half and 16-31 in the
// high one: tiles of 16 bytes of each are transposed so that a row holds one byte of every
// chain, and each row costs one lookup for all 32. The rows wait in memory rather than in
// registers, which the lookup's eight tables need.
QM_AVX2 void resolveChains(const KeyBlock& key, ChainJob* jobs, std::size_t count) {
    constexpr std::size_t Lanes = 32;
    const KeyTables t = tablesOf(key);
    std::size_t first = 0;
    for (; first + Lanes <= count; first += Lanes) {
        ChainJob* g = jobs + first;
        std::size_t common = g[0].length;
        alignas(32) std::uint8_t classes[Lanes];
#pragma GCC unroll 16
        for (std::size_t k = 0; k < Lanes; ++k) {
            common = std::min(common, g[k].length);
            classes[k] = g[k].chainClass;
        }
        __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(classes));
        std::size_t j = 0;
        alignas(32) __m256i rows[16];
        alignas(32) __m256i plain[16];
        for (; j + 16 <= common; j += 16) {
#pragma GCC unroll 16
            for (int r = 0; r < 16; ++r) {
                const int k = BitReversed[r];
                rows[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(g[16 + k].bytes + j),
                                              reinterpret_cast<const __m128i*>(g[k].bytes + j));
            }
            transposeBitReversed(rows, rows);  // rows[i]: byte j + i of every chain
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i) {
                const __m256i p = _mm256_sub_epi8(rows[i], lookup(t, c));
                c = halve(p);
                plain[BitReversed[i]] = p;
            }
            transposeBitReversed(plain, plain);  // plain[k]: chains k and 16 + k again
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k) {
                _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(g[16 + k].bytes + j),
                                     reinterpret_cast<__m128i*>(g[k].bytes + j), plain[k]);
            }
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(classes), c);
#pragma GCC unroll 16
        for (std::size_t k = 0; k < Lanes; ++k) {
            g[k].bytes += j;
            g[k].length -= j;
            g[k].chainClass = classes[k];
        }
        sse41.resolveChains(key, g, Lanes);
#pragma GCC unroll 16
        for (std::size_t k = 0; k < Lanes; ++k) {
            g[k].bytes -= j;
            g[k].length += j;
        }
    }
    sse41.resolveChains(key, jobs + first, count - first);
}

constexpr AffineStep TwoDraws = stepsOf(DrawsPerByte);
constexpr std::size_t TileBytes = 16;  // of each job, transposed within each 128-bit half
constexpr std::size_t PrefetchAhead = 128;

// The draws of thirty-two jobs, one byte of each at a time: vector v, lane l holds the state of
// job l < 4 ? 4v + l : 16 + 4v + (l - 4), so that the packs put job k's draws in byte lane k.
struct LaneDraws {
    __m256i state[4];  // before the next byte's draws

    QM_AVX2 explicit LaneDraws(const DecryptJob* g) {
#pragma GCC unroll 16
        for (int v = 0; v < 4; ++v) {
            alignas(32) std::uint32_t lanes[8];
#pragma GCC unroll 16
            for (int l = 0; l < 8; ++l) {
                lanes[l] = g[l < 4 ? 4 * v + l : 16 + 4 * v + (l - 4)].state;
            }
            state[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        }
    }

    QM_AVX2 void next(__m256i& r1, __m256i& r2) {
        __m256i i[4];
        __m256i b[4];
#pragma GCC unroll 16
        for (int v = 0; v < 4; ++v) {
            i[v] = _mm256_srli_epi32(affine(state[v], OneDraw), 25);
            state[v] = affine(state[v], TwoDraws);
            b[v] = _mm256_srli_epi32(state[v], 24);
        }
        r1 = _mm256_packus_epi16(_mm256_packus_epi32(i[0], i[1]), _mm256_packus_epi32(i[2], i[3]));
        r2 = _mm256_packus_epi16(_mm256_packus_epi32(b[0], b[1]), _mm256_packus_epi32(b[2], b[3]));
    }
};

// What a tile of thirty-two jobs carries over to the next.
struct LaneChains {
    __m256i classes;  // before the tile's first row
    __m256i total;    // the plaintext's sum, in four 64-bit parts
    __m256i last;     // each job's class after its last byte, once it has ended
};

// The part of a row that does not depend on the plaintext: r2 + key[r1] for every job.
QM_AVX2 inline __m256i keystreamRow(const KeyPieces& kp, LaneDraws& draws) {
    __m256i r1;
    __m256i r2;
    draws.next(r1, r2);
    return _mm256_add_epi8(r2, lookup(kp, r1));
}

// Sixteen bytes of each of thirty-two jobs, from src[k] + j to dst[k] + j: transposed so that a
// row holds one byte of every job, and each row's keystream and chain term taken off with one
// lookup each for all thirty-two. `keystream` comes in with this tile's rows and leaves with the
// next tile's: worked out beside the chain, which waits for each row's lookup in turn, so that
// the processor has other work while it waits. In a ragged tile, ends[k] is how many of job k's
// bytes it holds (17 for a job that goes on past it): only those are summed, and the class after
// the last is kept.
template <bool Ragged>
QM_AVX2 inline void decryptTile(const KeyPieces& kp, LaneDraws& draws,
                                const std::uint8_t* const* src, std::uint8_t* const* dst,
                                std::size_t j, __m256i ends, LaneChains& chains,
                                __m256i* keystream) {
    alignas(32) __m256i rows[16];
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        const int k = BitReversed[r];
        rows[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src[16 + k] + j),
                                      reinterpret_cast<const __m128i*>(src[k] + j));
    }
    transposeBitReversed(rows, rows);  // rows[i]: byte j + i of every job
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        rows[i] = _mm256_sub_epi8(rows[i], keystream[i]);
    }
    alignas(32) __m256i plain[16];
    __m256i c = chains.classes;
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const __m256i p = _mm256_sub_epi8(rows[i], lookup(kp, c));
        c = halve(p);
        if constexpr (Ragged) {
            const __m256i held = _mm256_cmpgt_epi8(ends, _mm256_set1_epi8(static_cast<char>(i)));
            chains.total = _mm256_add_epi64(
                chains.total, _mm256_sad_epu8(_mm256_and_si256(p, held), _mm256_setzero_si256()));
            const __m256i endsHere =
                _mm256_cmpeq_epi8(ends, _mm256_set1_epi8(static_cast<char>(i + 1)));
            chains.last = _mm256_blendv_epi8(chains.last, c, endsHere);
        } else {
            chains.total =
                _mm256_add_epi64(chains.total, _mm256_sad_epu8(p, _mm256_setzero_si256()));
        }
        plain[BitReversed[i]] = p;
        keystream[i] = keystreamRow(kp, draws);
    }
    chains.classes = c;
    transposeBitReversed(plain, plain);  // plain[k]: jobs k and 16 + k again
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(dst[16 + k] + j),
                             reinterpret_cast<__m128i*>(dst[k] + j), plain[k]);
    }
}

// Thirty-two jobs side by side, job k in byte lane k. Tiles in which no job ends take the bytes
// where they are; from the first in which one may end, a job with less than a tile left goes
// through a copy, and one already ended through a spare.
QM_AVX2 std::uint32_t decryptLanes(const KeyPieces& kp, DecryptJob* g) {
    constexpr std::size_t Lanes = 32;
    LaneDraws draws(g);
    const std::uint8_t* in[Lanes];
    std::uint8_t* out[Lanes];
    alignas(32) std::uint8_t classes[Lanes];
    std::size_t shortest = g[0].length;
    std::size_t longest = 0;
#pragma GCC unroll 16
    for (std::size_t k = 0; k < Lanes; ++k) {
        in[k] = g[k].in;
        out[k] = g[k].out;
        classes[k] = g[k].chainClass;
        shortest = std::min(shortest, g[k].length);
        longest = std::max(longest, g[k].length);
    }
    LaneChains chains;
    chains.classes = _mm256_load_si256(reinterpret_cast<const __m256i*>(classes));
    chains.last = chains.classes;
    chains.total = _mm256_setzero_si256();
    alignas(32) __m256i keystream[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        keystream[i] = keystreamRow(kp, draws);
    }
    std::size_t j = 0;
    for (; j + TileBytes < shortest; j += TileBytes) {
        if (j + PrefetchAhead < shortest) {
            // Sixty-four streams are more than the processor follows by itself: a line of each,
            // a quarter of them a tile.
            const std::size_t quarter = (j / TileBytes) % 4 * (Lanes / 4);
#pragma GCC unroll 8
            for (std::size_t k = quarter; k < quarter + Lanes / 4; ++k) {
                __builtin_prefetch(in[k] + j + PrefetchAhead, 0, 3);
                __builtin_prefetch(out[k] + j + PrefetchAhead, 1, 3);
            }
        }
        decryptTile<false>(kp, draws, in, out, j, _mm256_setzero_si256(), chains, keystream);
    }
    for (; j < longest; j += TileBytes) {
        alignas(16) std::uint8_t copyIn[Lanes][16] = {};
        alignas(16) std::uint8_t copyOut[Lanes][16];
        const std::uint8_t* src[Lanes];
        std::uint8_t* dst[Lanes];
        alignas(32) std::int8_t ends[Lanes];
        for (std::size_t k = 0; k < Lanes; ++k) {
            const std::size_t left = g[k].length > j ? g[k].length - j : 0;
            ends[k] = static_cast<std::int8_t>(std::min<std::size_t>(left, 17));
            if (left >= TileBytes) {
                src[k] = in[k] + j;
                dst[k] = out[k] + j;
            } else {
                std::memcpy(copyIn[k], in[k] + j, left);
                src[k] = copyIn[k];
                dst[k] = copyOut[k];
            }
        }
        decryptTile<true>(kp, draws, src, dst, 0,
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(ends)), chains,
                          keystream);
        for (std::size_t k = 0; k < Lanes; ++k) {
            const std::size_t left = g[k].length > j ? g[k].length - j : 0;
            if (left < TileBytes) {
                std::memcpy(out[k] + j, copyOut[k], left);
            }
        }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(classes), chains.last);
#pragma GCC unroll 16
    for (std::size_t k = 0; k < Lanes; ++k) {
        g[k].chainClass = classes[k];
    }
    return horizontalSum(chains.total);
}

QM_AVX2 std::uint32_t decryptChains(const KeyBlock& key, DecryptJob* jobs, std::size_t count) {
    constexpr std::size_t Lanes = 32;
    const KeyPieces kp = piecesOf(key);
    std::uint32_t total = 0;
    std::size_t first = 0;
    for (; first + Lanes <= count; first += Lanes) {
        total += decryptLanes(kp, jobs + first);
    }
    if (first < count) {
        total += sse41.decryptChains(key, jobs + first, count - first);
    }
    return total;
}

// The key's pieces and their differences live in the vector registers while a kernel runs: each
// entry point clears all sixteen, both halves, before it returns, so that no fragment of the key
// outlives the call there.
QM_AVX2 inline void clearVectorRegisters() {
    _mm256_zeroall();
}

template <auto Body>
struct Cleared;

template <class Result, class... Args, Result (*Body)(Args...)>
struct Cleared<Body> {
    QM_AVX2 static Result call(Args... args) {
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

const KernelOps avx2{Cleared<encrypt>::call,
                     Cleared<removeDraws>::call,
                     Cleared<lockstep>::call,
                     Cleared<sum>::call,
                     Cleared<resolveChains>::call,
                     Cleared<decryptChains>::call,
                     32};

}  // namespace quillmar::kernels

#else

#include "cipher/transform_kernels.h"

namespace quillmar::kernels {
// Not an x86 processor: never chosen (kernelSupported), and the portable kernel all the same.
const KernelOps avx2 = portable;
}  // namespace quillmar::kernels

#endif
