// Differential fuzzing of the payload engine: random keys, password lengths, salts, lengths and
// block splits through every kernel, on one thread and on several, and the file path's pieces
// (random piece sizes and worker counts, files in memory), against the one-byte loop.
// Run it with: scripts/fuzz engine [SECONDS]
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/container_codec.h"
#include "cipher/key_schedule.h"
#include "cipher/payload_engine.h"
#include "stream/piece_transfer.h"

namespace quillmar {
namespace {

// Reads fields off the front of the input; zeros once it is used up.
struct Fields {
    const std::uint8_t* data;
    std::size_t size;

    std::uint32_t take(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = v << 8 | (size > 0 ? (--size, *data++) : 0u);
        }
        return v;
    }
};

KeyBlock keyFrom(Fields& f) {
    KeyBlock key;
    switch (f.take(1) % 4) {
        case 0: {  // a real key from a password
            std::vector<std::uint8_t> password(1 + f.take(1) % 255);
            for (auto& b : password) {
                b = static_cast<std::uint8_t>(f.take(1));
            }
            return makeKey(password);
        }
        case 1:  // any 128 bytes
            for (auto& b : key.bytes) {
                b = static_cast<std::uint8_t>(f.take(1));
            }
            return key;
        default: {  // one lowest bit for all, the rest a permutation: classes never agree
            const auto low = static_cast<std::uint8_t>(f.take(1) & 1);
            const std::uint32_t stride = 2 * (f.take(1) % 64) + 1;  // odd: a permutation
            const std::uint32_t offset = f.take(1);
            for (std::size_t i = 0; i < key.bytes.size(); ++i) {
                key.bytes[i] = static_cast<std::uint8_t>(((i * stride + offset) % 128) << 1 | low);
            }
            // Sometimes one collision: the classes agree, but slowly.
            if (f.take(1) % 2 == 0) {
                key.bytes[1] = key.bytes[0];
            }
            return key;
        }
    }
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// A file in memory holding the bytes.
struct MemoryFile {
    int fd = ::memfd_create("engine_fuzz", MFD_CLOEXEC);

    explicit MemoryFile(const std::vector<std::uint8_t>& bytes) {
        check(fd >= 0 &&
                  ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
              "memory file");
    }
    ~MemoryFile() { ::close(fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::vector<std::uint8_t> bytes(std::size_t n) const {
        std::vector<std::uint8_t> b(n);
        check(::pread(fd, b.data(), n, 0) == static_cast<ssize_t>(n), "memory file size");
        return b;
    }
};

// The payload from one file to another in pieces, through a codec as the programs take it.
// The run starts `outputAt` bytes into the output, as a container's payload does: the first
// piece then ends where the output reaches a whole piece.
template <class Codec>
std::vector<std::uint8_t> throughPieces(Codec& codec, bool decrypting,
                                        const std::vector<std::uint8_t>& in, std::size_t pieceBytes,
                                        unsigned workers, std::size_t outputAt) {
    const MemoryFile from(in);
    const MemoryFile to(std::vector<std::uint8_t>(outputAt, 0xAA));
    PieceWork work = pieceWorkOf(codec, decrypting, DecryptLeadInBytes);
    work.pieceBytes = pieceBytes;
    const PieceResult r = transferPieces(from.fd, 0, to.fd, outputAt, in.size(), work, workers,
                                         {[](std::uint64_t) {}, [] {}});
    check(r.end == PipelineEnd::Done, "pieces done");
    codec.advancePast(in.size(), r.plainSum, r.firstPlain, r.lastPlain);
    std::vector<std::uint8_t> out = to.bytes(outputAt + in.size());
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outputAt));
    return out;
}

}  // namespace
}  // namespace quillmar

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillmar;
    static WorkerPool pool(3);
    Fields f{data, size};
    const KeyBlock key = keyFrom(f);
    const auto passwordLength = static_cast<std::uint8_t>(1 + f.take(1) % 255);
    const auto salt = static_cast<std::uint8_t>(f.take(1));
    // Mostly up to five segments of decryption (the parallel paths start at two), sometimes
    // past a whole piece of them (their chains then run in vector lanes).
    const std::size_t longest = f.take(1) % 4 == 0
                                    ? (DecryptSegmentsPerPiece + 2) * DecryptSegmentBytes
                                    : 5 * DecryptSegmentBytes + 100;
    const std::size_t length = f.take(3) % longest;
    const std::size_t split = 1 + f.take(3) % (length + 1);
    // Repeated bytes keep the chain classes apart: all zeros, or zeros after a third of noise
    // (the pieces past it are then mapped rather than done from their lead-in).
    const unsigned shape = static_cast<unsigned>(f.take(1) % 8);
    const std::size_t noisy = shape == 0 ? 0 : shape == 1 ? length / 3 : length;
    std::vector<std::uint8_t> plain(length);
    const std::size_t seedBytes = f.size;
    for (std::size_t i = 0; i < noisy; ++i) {
        // The rest of the input, repeated with the position mixed in so that it does not repeat.
        const std::uint8_t b = seedBytes > 0 ? f.data[i % seedBytes] : 0;
        plain[i] = static_cast<std::uint8_t>(b + (i / (seedBytes + 1)) * 31);
    }

    RandomSource random;
    ByteTransform reference(key, random);
    reference.start(passwordLength, salt);
    std::vector<std::uint8_t> sealed(length);
    for (std::size_t i = 0; i < length; ++i) {
        sealed[i] = reference.encryptByte(plain[i]);
    }
    // The plaintext read as a payload too: decryption of bytes no encryption made.
    RandomSource random2;
    ByteTransform referenceBack(key, random2);
    referenceBack.start(passwordLength, salt);
    std::vector<std::uint8_t> opened(length);
    for (std::size_t i = 0; i < length; ++i) {
        opened[i] = referenceBack.decryptByte(plain[i]);
    }

    for (const Kernel kernel : supportedKernels()) {
        for (WorkerPool* threads : {static_cast<WorkerPool*>(nullptr), &pool}) {
            const EngineSettings settings{kernel, threads};
            ContainerWriter writer(key, passwordLength, salt, settings);
            ContainerReader reader(key, passwordLength, salt, settings);
            ContainerReader other(key, passwordLength, salt, settings);
            std::vector<std::uint8_t> out(length);
            std::vector<std::uint8_t> back(length);
            std::vector<std::uint8_t> any(length);
            for (std::size_t at = 0; at < length; at += split) {
                const std::size_t n = std::min(split, length - at);
                writer.encrypt(std::span(plain).subspan(at, n), std::span(out).subspan(at, n));
                reader.decrypt(std::span(out).subspan(at, n), std::span(back).subspan(at, n));
                other.decrypt(std::span(plain).subspan(at, n), std::span(any).subspan(at, n));
            }
            check(out == sealed, "encryption");
            check(back == plain, "decryption");
            check(any == opened, "decryption of arbitrary bytes");
            check(reader.matches(writer.trailer()), "checksum");
        }
    }

    // The file path: pieces of any size, on any number of workers.
    // At most some dozens of pieces: each is given a lead-in of its own to run.
    const std::size_t pieceBytes =
        std::max<std::size_t>(length / 48 + 1, 1 + f.take(3) % (3 * DecryptSegmentBytes));
    const unsigned workers = 1 + f.take(1) % 6;
    const std::size_t outputAt = f.take(1) % 8;
    for (const Kernel kernel : supportedKernels()) {
        ContainerWriter writer(key, passwordLength, salt, {kernel, nullptr});
        ContainerWriter whole(key, passwordLength, salt, {kernel, nullptr});
        ContainerReader reader(key, passwordLength, salt, {kernel, nullptr});
        ContainerReader other(key, passwordLength, salt, {kernel, nullptr});
        check(throughPieces(writer, false, plain, pieceBytes, workers, outputAt) == sealed,
              "encryption in pieces");
        check(throughPieces(reader, true, sealed, pieceBytes, workers, outputAt) == plain,
              "decryption in pieces");
        check(throughPieces(other, true, plain, pieceBytes, workers, outputAt) == opened,
              "decryption in pieces of arbitrary bytes");
        std::vector<std::uint8_t> copy = plain;
        whole.encrypt(copy, copy);
        check(writer.trailer() == whole.trailer(), "checksum in pieces");
        check(length == 0 || reader.matches(writer.trailer()), "checksum of decryption in pieces");
    }
    return 0;
}
