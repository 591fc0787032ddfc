#pragma once
// The payload transform over large spans, on every core: the bytes of the one-byte loop in
// byte_transform.h, computed out of order.
//
// Encryption splits freely: a byte depends on its position (the generator state there is found
// by jumping ahead) and on the plaintext byte before it, which is known. Decryption chains on the
// plaintext it recovers, but only through chainByte div 2, one of 128 classes: a segment whose
// start is not known yet is run from all 128 classes at once until they agree, which for most
// keys takes a few hundred bytes; from there its bytes are exact whatever its start. Such a
// segment is then decrypted straight from the payload, on into the bytes of the next segment
// before its own agreement, its chain one of thirty-two side by side in vector lanes; a pass over
// the segments in order fixes each start, and only the first segment of each piece waits for it.
// For keys whose classes never agree the segment's whole run gives the map from its start class
// to its end class, and the bytes are redone from the known start: slower, exact. Plaintext of
// one repeated byte (zeros above all) keeps the classes apart for most keys; such runs give
// their map by squaring instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "cipher/key_block.h"
#include "cipher/transform_kernels.h"
#include "cipher/worker_pool.h"

namespace quillmar {

struct EngineSettings {
    Kernel kernel = bestKernel();
    WorkerPool* pool = nullptr;  // none: the calling thread does all the work
};

// The engine's working memory for one writer or reader, kept from block to block so that a
// block allocates nothing once the first of its size is through. Wiped when it goes.
class PayloadScratch {
  public:
    PayloadScratch();
    ~PayloadScratch();
    PayloadScratch(const PayloadScratch&) = delete;
    PayloadScratch& operator=(const PayloadScratch&) = delete;

    struct Buffers;
    Buffers& buffers() { return *buffers_; }

  private:
    std::unique_ptr<Buffers> buffers_;
};

// Transforms in into out (same size, may be the same buffer) with the generator at `state`
// before the first byte's draws and the chaining byte `chainByte`; returns the sum of the
// span's plaintext bytes mod 2^32. The caller moves its generator on by two draws a byte.
std::uint32_t encryptPayload(const KeyBlock& key, const EngineSettings& settings,
                             std::uint32_t state, std::uint8_t chainByte,
                             std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             PayloadScratch* scratch = nullptr);
std::uint32_t decryptPayload(const KeyBlock& key, const EngineSettings& settings,
                             std::uint32_t state, std::uint8_t chainByte,
                             std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             PayloadScratch* scratch = nullptr);

// Work on one piece anywhere in a payload whose first byte's draws start from `state` with the
// chaining byte `chainByte`: the piece's bytes are those the whole payload's transform gives at
// `at`, and the result is the sum of its plaintext bytes mod 2^32. Each runs on the calling
// thread only.
// A piece that could not be decrypted alone, run from every chain class before it: the class
// after it for each class before it. Wiped when it goes.
struct PieceChainMap {
    std::array<std::uint8_t, ChainClasses> after{};
    std::size_t agreedAfter = 0;  // bytes before the classes agreed; the piece's length if never
    PieceChainMap() = default;
    PieceChainMap(const PieceChainMap&) = default;
    PieceChainMap& operator=(const PieceChainMap&) = default;
    ~PieceChainMap();
};

struct PieceCipher {
    const KeyBlock& key;
    Kernel kernel;
    std::uint32_t state;     // before the draws of payload byte 0
    std::uint8_t chainByte;  // before payload byte 0

    // The plaintext byte before the piece known (chainByte's for at = 0).
    std::uint32_t encrypt(std::uint64_t at, std::uint8_t plainBefore,
                          std::span<std::uint8_t> piece) const;
    std::uint32_t decrypt(std::uint64_t at, std::uint8_t plainBefore,
                          std::span<std::uint8_t> piece) const;
    // From the payload bytes just before the piece instead: where the chain classes agree
    // within them, the piece is decrypted; otherwise it is left as it was and nothing returned.
    std::optional<std::uint32_t> decryptAfter(std::uint64_t at,
                                              std::span<const std::uint8_t> before,
                                              std::span<std::uint8_t> piece) const;
    // Where decryptAfter could not, without the byte before the piece: the piece is run from
    // every class before it and left half done (its draws removed, the bytes after the classes
    // agreed done), so that the pieces after it need not wait for its start. Runs of one
    // repeated byte are mapped by squaring. finishMapped completes it once the class before it
    // is known, and returns the sum of its plaintext bytes mod 2^32.
    PieceChainMap mapChain(std::uint64_t at, std::span<std::uint8_t> piece) const;
    std::uint32_t finishMapped(const PieceChainMap& map, std::uint8_t classBefore,
                               std::span<std::uint8_t> piece) const;
};

// Payload bytes read before a piece to decrypt it: the classes of real keys agree within a few
// hundred bytes.
inline constexpr std::size_t DecryptLeadInBytes = 4096;

// A key whose 128 bytes share their lowest bit and differ above it: (d - key[c]) div 2 is then
// a permutation of the classes for every d, so decryption's start classes never agree. On few
// workers such a key is decrypted with one serial chain (four times the speed of a class map a
// core); on more, segments still run as class maps, side by side.
bool chainsNeverAgree(const KeyBlock& key);
inline constexpr unsigned SerialChainsBelowWorkers = 4;

// The sizes the work is cut into, for tests that aim at their edges. Decryption's segments are
// about DecryptSegmentBytes long, at least four fifths of it (up to twice that once there are a
// piece of them, then a whole number of pieces of them), an odd number of cache lines apart.
inline constexpr std::size_t EncryptPieceBytes = 64 * 1024;
inline constexpr std::size_t DecryptSegmentBytes = 32 * 1024;
inline constexpr std::size_t DecryptSegmentsPerPiece = 32;
// How far a segment is run from every class before a rest of one repeated byte is looked for.
inline constexpr std::size_t AgreementBudgetBytes = 1024;

}  // namespace quillmar
