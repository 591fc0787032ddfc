#pragma once
// A payload from one plain file to another, each worker owning its pieces: it reads a piece
// with pread, transforms it and writes it with pwrite at its place in the output. Nothing is
// handed from thread to thread, so reading and writing run on every core at once; the output
// is given its room first (fallocate, where the file system allows; its size grows only as
// bytes are written), and the pieces after the first are aligned to their size in the output,
// so that no two writers share a page (sharing one took the run twice as long). A run that ends
// early leaves the output ending after the pieces done in a row. The
// transform is given as work on one piece anywhere in the payload: the bytes just before the piece,
// or failing that the plaintext byte before it, are all it needs. Memory is one piece a worker,
// whatever the size of the files.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "files/byte_file.h"
#include "files/input_file.h"
#include "stream/payload_pipeline.h"

namespace quillmar {

inline constexpr std::size_t PieceBytes = 1u << 20;
// The most bytes of a piece one write takes. The page cache gives a write its memory in blocks
// as large as the write: a 1 MiB write takes whole 1 MiB blocks of free memory, and on a virtual
// machine that hands its free memory back to its host those are the blocks handed back, each
// page of which is faulted in anew (after a large file was removed, 1 GiB took 0.7 s instead of
// 0.25 s, and 4 GiB three times as long as in smaller writes). Smaller blocks come from memory
// that was in use a moment before; much smaller writes cost more calls than they save. Where no
// memory goes back to a host, whole-piece writes would be 10-15 % faster (every folio costs the
// one writer holding the file's lock the same fixed work), but here they ran slow (over 1.3 times
// their quiet time) in 25 of 85 rounds against 15 of 85, in runs of several rounds in a row.
inline constexpr std::size_t PieceWriteBytes = std::size_t{128} << 10;

// The pieces a run is cut into for each worker, at the least, while they are larger than
// PieceWork::smallestPieceBytes.
inline constexpr std::size_t PiecesPerWorker = 8;

// A piece whose chain was mapped instead of waiting for the piece before it (decrypting).
struct PieceChain {
    // The chaining byte after the piece for the chaining byte before it (only its class counts).
    std::function<std::uint8_t(std::uint8_t chainBefore)> after;
    // Completes the piece in place from the chaining byte before it; the sum of its plaintext
    // bytes mod 2^32.
    std::function<std::uint32_t(std::uint8_t chainBefore)> finish;
};

struct PieceWork {
    std::size_t pieceBytes = PieceBytes;
    // A short run is cut finer, halving pieceBytes down to this while it has fewer than
    // PiecesPerWorker pieces a worker: its first write starts sooner, each worker fills fewer
    // fresh pages for its buffer and keeps its bytes in the processor's cache from the read to
    // the write, and the workers finish closer together (16 MiB took 0.88 x cp in 1 MiB pieces,
    // 1.09 in 256 KiB ones; 1 GiB, cut that finely, was slower). A transform that cuts a piece
    // further, each part with a lead-in of its own, keeps whole pieces.
    std::size_t smallestPieceBytes = PieceBytes;
    // A run longer than this lets the page cache go of what it has written, a piece at a time
    // once the pieces written after it reach far enough; unset, half the machine's memory. An
    // output that large cannot stay in the cache beside its input: kept, it pushes out the
    // input's pages before they are read, and its writing back starts late and all at once.
    std::optional<std::uint64_t> dropWrittenPast;
    // Input bytes each piece is given from just before it (fewer at the start of the run).
    std::size_t leadIn = 0;
    // True when the plaintext is what is written (decrypting), false when it is what is read.
    bool plainIsOutput = false;
    // Transforms the piece at payload offset `at` in place, `before` holding the input bytes
    // just before it. Returns the sum of the piece's plaintext bytes mod 2^32, or nothing when
    // the piece cannot be done without the plaintext byte before it.
    std::function<std::optional<std::uint32_t>(
        std::uint64_t at, std::span<const std::uint8_t> before, std::span<std::uint8_t> piece)>
        transform;
    // The same, with the plaintext byte before the piece known.
    std::function<std::uint32_t(std::uint64_t at, std::uint8_t plainBefore,
                                std::span<std::uint8_t> piece)>
        transformAfter;
    // When set, a piece that transform cannot do is mapped here instead of waiting for the
    // plaintext before it: the pieces then never wait for one another's bytes, only for the
    // chaining byte, which the map gives at once.
    std::function<PieceChain(std::uint64_t at, std::span<std::uint8_t> piece)> mapChain;
};

struct PieceResult {
    PipelineEnd end = PipelineEnd::Done;
    int code = 0;  // the failed call's code; 0 when Done
    std::uint32_t plainSum = 0;
    std::uint8_t firstPlain = 0;
    std::uint8_t lastPlain = 0;
};

struct PieceHooks {
    // With the number of bytes written so far, at least every WaitSliceMs.
    std::function<void(std::uint64_t)> written;
    // On the caller's thread at least every WaitSliceMs: the place to act on a break request.
    // It may throw: the workers stop, the output keeps the bytes of every piece before the
    // first one not written, and the exception goes on to the caller.
    std::function<void()> idle;
};

// True when the run can go this way: both are plain files, the output opened for writing
// where it may be written at any place.
bool piecesFit(int input, int output);

// Moves `count` bytes from input offset `inputAt` to output offset `outputAt` on `workers`
// threads (a run of one piece runs on the caller's). On ReadFailed the code is that of the
// failed read (100 when the input ended early), on WriteFailed that of the write. However it
// ends early, the output ends after the last piece that was written with every piece before it.
[[nodiscard]] PieceResult transferPieces(int input, std::uint64_t inputAt, int output,
                                         std::uint64_t outputAt, std::uint64_t count,
                                         const PieceWork& work, unsigned workers,
                                         const PieceHooks& hooks);

// The same between two open files from where each stands: the output's waiting bytes are
// written first, and afterwards each stands after the run, as if it had been read and written
// through it.
bool piecesFit(const InputFile& input, const ByteFile& output);
[[nodiscard]] PieceResult transferPieces(InputFile& input, ByteFile& output, std::uint64_t count,
                                         const PieceWork& work, unsigned workers,
                                         const PieceHooks& hooks);

// The work for a container codec's pieces (ContainerWriter, ContainerReader): the codec gives
// pieces() with encrypt, decrypt and decryptAfter as the payload engine has them. The codec
// outlives the work.
template <class Codec>
PieceWork pieceWorkOf(const Codec& codec, bool decrypting, std::size_t decryptLeadIn) {
    PieceWork work;
    work.plainIsOutput = decrypting;
    if (decrypting) {
        work.leadIn = decryptLeadIn;
        work.transform = [cipher = codec.pieces()](std::uint64_t at,
                                                   std::span<const std::uint8_t> before,
                                                   std::span<std::uint8_t> piece) {
            return cipher.decryptAfter(at, before, piece);
        };
        work.transformAfter = [cipher = codec.pieces()](std::uint64_t at, std::uint8_t plain,
                                                        std::span<std::uint8_t> piece) {
            return cipher.decrypt(at, plain, piece);
        };
        work.mapChain = [cipher = codec.pieces()](std::uint64_t at, std::span<std::uint8_t> piece) {
            auto map = std::make_shared<const decltype(cipher.mapChain(at, piece))>(
                cipher.mapChain(at, piece));
            return PieceChain{[map](std::uint8_t before) {
                                  return static_cast<std::uint8_t>(map->after[before >> 1] << 1);
                              },
                              [cipher, map, piece](std::uint8_t before) {
                                  return cipher.finishMapped(
                                      *map, static_cast<std::uint8_t>(before >> 1), piece);
                              }};
        };
    } else {
        // Decrypting cuts a piece into segments side by side, each led in from the bytes before
        // it: in smaller pieces the lead-ins' share grows (a 1 MiB file took 4.96 ms in 128 KiB
        // pieces, 3.01 in one, and 16 MiB 13.4 ms in 256 KiB ones, 10.3 in whole ones).
        // Encrypting needs only the byte before.
        work.smallestPieceBytes = PieceWriteBytes;
        work.leadIn = 1;
        work.transform = [cipher = codec.pieces()](std::uint64_t at,
                                                   std::span<const std::uint8_t> before,
                                                   std::span<std::uint8_t> piece) {
            return std::optional(
                cipher.encrypt(at, before.empty() ? cipher.chainByte : before.back(), piece));
        };
        work.transformAfter = [cipher = codec.pieces()](std::uint64_t at, std::uint8_t plain,
                                                        std::span<std::uint8_t> piece) {
            return cipher.encrypt(at, plain, piece);
        };
    }
    return work;
}

}  // namespace quillmar
