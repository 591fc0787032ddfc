// The kernel for any processor: plain C++, with four generator lanes so that the multiplies of
// neighbouring bytes do not wait for each other.
#include "cipher/random_jump.h"
#include "cipher/transform_kernels.h"

namespace quillmar::kernels {

namespace {

constexpr std::size_t Lanes = 4;
constexpr AffineStep OneDraw = stepsOf(1);
constexpr AffineStep LaneStride = stepsOf(Lanes * DrawsPerByte);

// The two draws of a byte whose draws start from `state`: the key index and the byte.
inline void drawsOf(std::uint32_t state, std::uint32_t& r1, std::uint32_t& r2) {
    const std::uint32_t s1 = OneDraw.apply(state);
    const std::uint32_t s2 = OneDraw.apply(s1);
    r1 = s1 >> 25;  // (s1 * 128) >> 32
    r2 = s2 >> 24;  // (s2 * 256) >> 32
}

// Calls perByte in ascending j, which encrypt needs to carry its chain. lane[l] holds the state
// before the first draw of byte j + l.
template <class PerByte>
void forEachByte(std::uint32_t state, std::size_t n, PerByte perByte) {
    std::uint32_t lane[Lanes];
    for (std::size_t l = 0; l < Lanes; ++l) {
        lane[l] = jumpState(state, l * DrawsPerByte);
    }
    std::size_t j = 0;
    for (; j + Lanes <= n; j += Lanes) {
        for (std::size_t l = 0; l < Lanes; ++l) {
            std::uint32_t r1;
            std::uint32_t r2;
            drawsOf(lane[l], r1, r2);
            perByte(j + l, r1, r2);
            lane[l] = LaneStride.apply(lane[l]);
        }
    }
    // Fewer than four bytes remain and the lanes already stand at them, so none advances again:
    // with n = 6, lanes 0 and 1 give bytes 4 and 5.
    for (std::size_t l = 0; j < n; ++j, ++l) {
        std::uint32_t r1;
        std::uint32_t r2;
        drawsOf(lane[l], r1, r2);
        perByte(j, r1, r2);
    }
}

std::uint32_t encrypt(const KeyBlock& key, std::uint32_t state, std::uint8_t prev,
                      const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const std::uint8_t* k = key.bytes.data();
    std::uint8_t chain = prev;
    std::uint32_t total = 0;
    forEachByte(state, n, [&](std::size_t j, std::uint32_t r1, std::uint32_t r2) {
        // Read before out[j] is written, so in and out may be the same buffer.
        const std::uint8_t p = in[j];
        out[j] = static_cast<std::uint8_t>(k[r1] + r2 + k[chain >> 1] + p);
        total += p;
        chain = p;
    });
    return total;
}

void removeDraws(const KeyBlock& key, std::uint32_t state, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t n) {
    const std::uint8_t* k = key.bytes.data();
    forEachByte(state, n, [&](std::size_t j, std::uint32_t r1, std::uint32_t r2) {
        // Leaves the plain byte plus k[previous plain byte >> 1], modulo 256, which is the form
        // lockstep works on.
        out[j] = static_cast<std::uint8_t>(in[j] - r2 - k[r1]);
    });
}

constexpr std::size_t MergeCheckBytes = 16;

// Runs count candidate classes (previous plain byte >> 1, so 0..127) over the same bytes and
// updates them in place. Returns the bytes consumed; a result of n does not tell whether the
// classes merged.
std::size_t lockstep(const KeyBlock& key, const std::uint8_t* d, std::size_t n,
                     std::uint8_t* classes, int count) {
    const std::uint8_t* k = key.bytes.data();
    for (std::size_t j = 0; j < n; ++j) {
        for (int c = 0; c < count; ++c) {
            classes[c] =
                static_cast<std::uint8_t>(static_cast<std::uint8_t>(d[j] - k[classes[c]]) >> 1);
        }
        if ((j + 1) % MergeCheckBytes == 0) {
            bool merged = true;
            for (int c = 1; c < count && merged; ++c) {
                merged = classes[c] == classes[0];
            }
            if (merged) {
                // Equal classes stay equal whatever bytes follow, so one chain can stand for all
                // from here.
                return j + 1;
            }
        }
    }
    return n;
}

std::uint32_t sum(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        total += bytes[i];
    }
    return total;
}

std::uint32_t decryptChains(const KeyBlock& key, DecryptJob* jobs, std::size_t count) {
    return decryptChainsInWindows(portable, key, jobs, count);
}

}  // namespace

const KernelOps portable{
    encrypt, removeDraws, lockstep, sum, quillmar::resolveChains, decryptChains, 1};

}  // namespace quillmar::kernels
