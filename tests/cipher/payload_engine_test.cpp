// Every kernel, alone and on several threads, against the one-byte loop of ByteTransform.
#include "cipher/payload_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/container_codec.h"
#include "cipher/random_jump.h"
#include "tests/support/container_fixture.h"
#include "tests/support/random_bytes.h"

namespace quillmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies without a length check: the input must not be longer than the key block.
KeyBlock keyOf(const Bytes& bytes) {
    KeyBlock key;
    std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    return key;
}

// All 128 bytes share their lowest bit and differ above it: each byte's class map is a
// permutation, so decryption's start classes never agree.
KeyBlock neverAgreeingKey() {
    // A chain byte counts only through its upper seven bits, its class. Decryption subtracts
    // key[class] from a value that is the same for all classes; with odd key bytes throughout, the
    // results share their lowest bit and differ above it, so 128 classes lead to 128 different new
    // ones.
    Bytes k(KeyLength);
    for (int i = 0; i < KeyLength; ++i) {
        // 37 is odd, so i * 37 + 11 modulo 128 takes each value from 0 to 127 once: i = 0 gives 11
        // and the byte 23, i = 1 gives 48 and the byte 97.
        k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((i * 37 + 11) % 128) * 2 + 1);
    }
    return keyOf(k);
}

// One collision among the upper seven bits: the classes agree only slowly, if at all.
KeyBlock slowlyAgreeingKey() {
    Bytes k(KeyLength);
    for (int i = 0; i < KeyLength; ++i) {
        k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(2 * i);
    }
    // Classes 0 and 1 now lead to the same next class while the others stay apart. One payload
    // byte can so remove at most one class, and getting from 128 down to one takes at least 127
    // bytes.
    k[1] = k[0];
    return keyOf(k);
}

// Every class becomes one of two neighbours after a byte, and two neighbours never meet: few
// classes are left at once, but never one, for a key the engine cannot tell from its bytes.
KeyBlock twoApartKey() {
    Bytes k(KeyLength);
    for (int i = 0; i < KeyLength; ++i) {
        k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(2 * (i & 1));
    }
    return keyOf(k);
}

// Noise for a few bytes more than a lead-in, then zeros: pieces past the noise see only zeros.
Bytes noiseThenZeros(std::size_t n, unsigned seed) {
    Bytes b(n, 0);
    const Bytes head = test::randomBytes(DecryptLeadInBytes + 3000, seed);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

// What the one-byte loop leaves behind: its output, and the generator state and chain byte after
// the last byte.
struct Reference {
    Bytes bytes;
    std::uint32_t state;
    std::uint8_t chain;
};

Reference referenceLoop(bool encrypting, const KeyBlock& key, std::uint32_t state,
                        std::uint8_t chain, const Bytes& in) {
    RandomSource random;
    // State and chain byte are set directly instead of through start, so a case may begin with
    // values that no length and salt would give.
    random.state = state;
    ByteTransform t(key, random);
    t.chainByte = chain;
    Bytes out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        out[i] = encrypting ? t.encryptByte(in[i]) : t.decryptByte(in[i]);
    }
    return {out, random.state, t.chainByte};
}

// Counts every byte, modulo 2^32. The container's checksum differs: it leaves out the first byte
// and keeps sixteen bits.
std::uint32_t sumOf(const Bytes& b) {
    std::uint32_t s = 0;
    for (const auto x : b) {
        s += x;
    }
    return s;
}

TEST(RandomJump, EqualsSteppingOneByOne) {
    RandomSource r;
    r.state = 0xDEADBEEFu;
    const std::uint32_t start = r.state;
    for (std::uint64_t n = 0; n < 3000; ++n) {
        // Compared before the step, so a jump of 0 has to return the start itself.
        ASSERT_EQ(jumpState(start, n), r.state) << n;
        r.step();
    }
    // A full period of 2^32 steps comes back to the start.
    EXPECT_EQ(jumpState(start, std::uint64_t{1} << 32), start);
    // Past a full period only the remainder counts, so 2^32 + 5 steps equal 5.
    EXPECT_EQ(jumpState(start, (std::uint64_t{1} << 32) + 5), jumpState(start, 5));
}

// state and chain are the values the payload begins with; name goes into the failure messages.
struct EngineCase {
    std::string name;
    KeyBlock key;
    std::uint32_t state;
    std::uint8_t chain;
    Bytes plain;
};

std::vector<EngineCase> engineCases() {
    const std::size_t seg = DecryptSegmentBytes;
    const std::size_t piece = EncryptPieceBytes;
    std::vector<std::size_t> lengths = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 1000};
    for (const std::size_t n :
         {2 * seg - 1, 2 * seg, 2 * seg + 1, 3 * seg + 17, piece - 1, piece, piece + 1,
          DecryptSegmentsPerPiece * seg - 1, DecryptSegmentsPerPiece * seg + 31, 17 * seg + 5}) {
        lengths.push_back(n);
    }
    const KeyBlock random = test::evolvedKeyFor(test::randomBytes(6, 1));
    std::vector<EngineCase> cases;
    unsigned seed = 10;
    for (const std::size_t n : lengths) {
        cases.push_back({"random key, " + std::to_string(n) + " random bytes", random,
                         static_cast<std::uint32_t>(seed * 2654435761u),
                         static_cast<std::uint8_t>(seed), test::randomBytes(n, seed)});
        ++seed;
    }
    const std::size_t big = 5 * seg + 3;
    cases.push_back({"all zero", random, 1u, 0, Bytes(big, 0)});
    cases.push_back({"all 0xFF", random, 0xFFFF8080u, 0xFF, Bytes(big, 0xFF)});
    cases.push_back(
        {"never agreeing key", neverAgreeingKey(), 97u, 0x20, test::randomBytes(big, 3)});
    cases.push_back(
        {"never agreeing key, short", neverAgreeingKey(), 5u, 7, test::randomBytes(2 * seg, 4)});
    cases.push_back(
        {"slowly agreeing key", slowlyAgreeingKey(), 0x7F81u, 0x80, test::randomBytes(big, 5)});
    cases.push_back({"classes two apart for good", twoApartKey(), 0x1234u, 0x31,
                     test::randomBytes(DecryptSegmentsPerPiece * seg + 99, 19)});
    // Past one piece of segments, whose chains run side by side in vector lanes.
    const std::size_t pieces = DecryptSegmentsPerPiece * seg + seg / 2 + 3;
    cases.push_back(
        {"random key, a piece and more", random, 77u, 9, test::randomBytes(pieces, 14)});
    cases.push_back({"never agreeing key, a piece and more", neverAgreeingKey(), 78u, 10,
                     test::randomBytes(pieces, 15)});
    cases.push_back({"all-zero key", KeyBlock{}, 12345u, 1, test::randomBytes(big, 6)});
    // Zeros after some noise, within a segment and across many; a short repeating pattern.
    Bytes zerosAfterNoise(big, 0);
    std::copy_n(test::randomBytes(seg + 700, 16).begin(), seg + 700, zerosAfterNoise.begin());
    cases.push_back({"zeros after noise", random, 5u, 3, zerosAfterNoise});
    // Several pieces: each piece's first segment is started only once the piece before it is
    // done. Stretches of noise and of zeros across them: segments run from every class, before,
    // after and between segments decrypted from their lead-ins, at the start of a piece and not.
    const std::size_t severalPieces = 3 * DecryptSegmentsPerPiece * seg + 777;
    cases.push_back(
        {"random key, several pieces", random, 79u, 11, test::randomBytes(severalPieces, 17)});
    Bytes stretches = test::randomBytes(severalPieces, 18);
    for (std::size_t at = 50000; at < stretches.size(); at += 150000) {
        std::fill_n(stretches.begin() + static_cast<std::ptrdiff_t>(at),
                    std::min<std::size_t>(70000 + at % 50000, stretches.size() - at), 0);
    }
    cases.push_back({"noise and zeros in stretches, several pieces", random, 80u, 12, stretches});
    Bytes pattern(big);
    for (std::size_t i = 0; i < big; ++i) {
        pattern[i] = static_cast<std::uint8_t>("abcab"[i % 5]);
    }
    cases.push_back({"repeating pattern", random, 6u, 4, pattern});
    return cases;
}

class PayloadEngineTest : public ::testing::TestWithParam<Kernel> {};

TEST_P(PayloadEngineTest, EveryCaseEqualsTheOneByteLoop) {
    // One pool serves all the cases, so it also has to take many jobs in a row.
    WorkerPool pool(3);
    for (const auto& c : engineCases()) {
        // The expected payload comes from the one-byte loop and is also what decryption is fed
        // below. A kernel wrong in the same way in both directions would therefore still fail.
        const auto sealed = referenceLoop(true, c.key, c.state, c.chain, c.plain);
        for (WorkerPool* threads : {static_cast<WorkerPool*>(nullptr), &pool}) {
            const EngineSettings settings{GetParam(), threads};
            const std::string where = c.name + (threads ? ", threaded" : ", one thread");
            Bytes out(c.plain.size());
            // Both directions return the sum of the plaintext, so decryption sums what it writes
            // and not what it reads.
            EXPECT_EQ(encryptPayload(c.key, settings, c.state, c.chain, c.plain, out),
                      sumOf(c.plain))
                << where;
            ASSERT_EQ(out, sealed.bytes) << where;
            Bytes back(c.plain.size());
            EXPECT_EQ(decryptPayload(c.key, settings, c.state, c.chain, sealed.bytes, back),
                      sumOf(c.plain))
                << where;
            ASSERT_EQ(back, c.plain) << where;
            // In place, as the file path runs it.
            Bytes inPlace = c.plain;
            // The output goes over the input, so the plaintext byte that the next position's chain
            // index needs must be picked up before it is overwritten.
            encryptPayload(c.key, settings, c.state, c.chain, inPlace, inPlace);
            ASSERT_EQ(inPlace, sealed.bytes) << where;
            decryptPayload(c.key, settings, c.state, c.chain, inPlace, inPlace);
            ASSERT_EQ(inPlace, c.plain) << where;
        }
    }
}

// A piece that throws, on the caller or on a helper: the call throws only once every piece that
// started has finished (none runs on with the function gone), and the pool takes the next job.
TEST(WorkerPoolTest, APieceThatThrowsEndsTheJobOnTheCaller) {
    WorkerPool pool(3);
    const auto caller = std::this_thread::get_id();
    for (const bool onCaller : {true, false}) {
        std::atomic<int> running = 0;
        // Still -1 after the call if the handler never ran; 0 is the result wanted.
        std::atomic<int> leftRunning = -1;
        // The count goes down before the throw, so a throwing piece no longer counts as running.
        // The sleep keeps pieces open long enough to overlap.
        const auto piece = [&](std::size_t i) {
            ++running;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            // The first four pieces never throw. After them a piece throws only on the chosen
            // side: with onCaller false, the caller's own pieces pass and a helper's fail.
            if (i >= 4 && (std::this_thread::get_id() == caller) == onCaller) {
                throw std::runtime_error("piece");
            }
        };
        try {
            pool.forEach(64, piece);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error&) {
            // Read as soon as the exception arrives: a helper still inside a piece would show as a
            // count above zero.
            leftRunning = running.load();
        }
        EXPECT_EQ(leftRunning.load(), 0) << (onCaller ? "on the caller" : "on a helper");
        std::atomic<int> ran = 0;
        // An exception or a piece counter left over from the failed job would make this one throw
        // or miss its 32.
        pool.forEach(32, [&](std::size_t) { ++ran; });
        EXPECT_EQ(ran.load(), 32);
    }
}

// Threads start only when a job has pieces for them, no more than it has; a run is given one
// worker per BytesPerWorker and one more.
TEST(WorkerPoolTest, StartsThreadsOnlyForTheWorkAndSizesARunToItsBytes) {
    WorkerPool pool(8);
    EXPECT_EQ(pool.helpersStarted(), 0u);
    for (const auto& [pieces, started] :
         {std::pair<std::size_t, unsigned>{1, 0}, {3, 2}, {2, 2}, {100, 8}}) {
        std::atomic<std::size_t> ran = 0;
        pool.forEach(pieces, [&](std::size_t) { ++ran; });
        EXPECT_EQ(ran.load(), pieces);
        EXPECT_EQ(pool.helpersStarted(), started) << pieces << " pieces";
    }
    constexpr std::uint64_t Per = WorkerPool::BytesPerWorker;
    for (const auto& [bytes, workers] : {std::pair<std::uint64_t, unsigned>{0, 1},
                                         {Per - 1, 1},
                                         {Per, 2},
                                         {3 * Per + 5, 4},
                                         {1000 * Per, 9}}) {
        EXPECT_EQ(pool.workersFor(bytes), workers) << bytes << " bytes";
    }
    EXPECT_EQ(WorkerPool(0).workersFor(1000 * Per), 1u);
}

// Jobs side by side from several threads: every piece of each runs once, whichever thread the
// pool is busy for.
TEST(WorkerPoolTest, CallersSideBySideEachGetEveryPieceOnce) {
    WorkerPool pool(3);
    std::vector<std::thread> callers;
    std::vector<std::vector<int>> runs(6, std::vector<int>(500));
    for (auto& counts : runs) {
        callers.emplace_back([&pool, &counts] {
            for (int round = 0; round < 20; ++round) {
                pool.forEach(counts.size() / 20, [&](std::size_t i) { ++counts[i + 25 * round]; });
            }
        });
    }
    for (auto& t : callers) {
        t.join();
    }
    for (const auto& counts : runs) {
        EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 500);
    }
}

// Decryption of bytes that no encryption made (a wrong password, a damaged file) is exact too.
TEST_P(PayloadEngineTest, DecryptsArbitraryBytesLikeTheOneByteLoop) {
    WorkerPool pool(2);
    for (const KeyBlock& key : {neverAgreeingKey(), test::evolvedKeyFor(test::randomBytes(3, 8))}) {
        const Bytes payload = test::randomBytes(9 * DecryptSegmentBytes + 77, 9);
        const auto expected = referenceLoop(false, key, 42u, 200, payload);
        Bytes out(payload.size());
        decryptPayload(key, {GetParam(), &pool}, 42u, 200, payload, out);
        ASSERT_EQ(out, expected.bytes);
    }
}

// The cases above reach both ways of decrypting a segment only if these hold.
TEST_P(PayloadEngineTest, ClassesAgreeSoonForARandomKeyAndNeverForAPermutingOne) {
    const Bytes d = test::randomBytes(DecryptSegmentBytes, 12);
    std::uint8_t classes[ChainClasses];
    const auto identity = [&] {
        for (int c = 0; c < ChainClasses; ++c) {
            classes[c] = static_cast<std::uint8_t>(c);
        }
    };
    const KernelOps& ops = kernelOps(GetParam());
    identity();
    EXPECT_LT(ops.lockstep(test::evolvedKeyFor(test::randomBytes(5, 13)), d.data(), d.size(),
                           classes, ChainClasses),
              4096u);
    EXPECT_TRUE(
        std::all_of(classes, classes + ChainClasses, [&](auto c) { return c == classes[0]; }));
    identity();
    EXPECT_EQ(ops.lockstep(neverAgreeingKey(), d.data(), d.size(), classes, ChainClasses),
              d.size());
    EXPECT_EQ(std::set<std::uint8_t>(classes, classes + ChainClasses).size(), 128u);
}

// Jobs of one length, of lengths a little apart (as the engine gives them) and of every length
// around a tile's edges; a vector's worth of them, fewer, and a few over; some in place and some
// not, from any class: each job and the sum as the one-byte loop has them.
TEST_P(PayloadEngineTest, DecryptChainsEqualsTheOneByteLoop) {
    const KeyBlock key = test::evolvedKeyFor(test::randomBytes(4, 31));
    const std::vector<std::size_t> edges = {0,  1,  15,  16,  17,   31,   32,   33,
                                            47, 48, 100, 257, 2047, 2048, 2049, 5000};
    struct Case {
        const char* name;
        std::size_t count;
        std::function<std::size_t(std::size_t)> length;
    };
    constexpr std::size_t Room = 6000;
    for (const Case& c :
         {Case{"one length", 32, [](std::size_t) { return std::size_t{4096}; }},
          Case{"lengths apart", 33, [](std::size_t k) { return 4000 + 37 * k; }},
          Case{"lengths apart, fewer", 31, [](std::size_t k) { return 4000 + 37 * k; }},
          Case{"tile edges", 70, [&](std::size_t k) { return edges[k % edges.size()]; }},
          Case{"one", 1, [](std::size_t) { return std::size_t{3001}; }}}) {
        const Bytes original = test::randomBytes(c.count * Room, c.count);
        Bytes payload = original;
        Bytes out(payload.size(), 0xEE);
        std::vector<DecryptJob> jobs;
        std::vector<Reference> expected;
        std::uint32_t sum = 0;
        const auto target = [&](std::size_t k) {
            return (k % 2 == 0 ? payload.data() : out.data()) + k * Room;
        };
        for (std::size_t k = 0; k < c.count; ++k) {
            const std::size_t length = c.length(k);
            const auto state = static_cast<std::uint32_t>(k * 2654435761u + 7);
            const auto chainClass = static_cast<std::uint8_t>((k * 37) % ChainClasses);
            const auto from = original.begin() + static_cast<std::ptrdiff_t>(k * Room);
            expected.push_back(
                referenceLoop(false, key, state, static_cast<std::uint8_t>(chainClass << 1),
                              Bytes(from, from + static_cast<std::ptrdiff_t>(length))));
            sum += sumOf(expected.back().bytes);
            jobs.push_back({payload.data() + k * Room, target(k), length, state, chainClass});
        }
        EXPECT_EQ(kernelOps(GetParam()).decryptChains(key, jobs.data(), jobs.size()), sum)
            << c.name;
        for (std::size_t k = 0; k < c.count; ++k) {
            const std::string where = std::string(c.name) + ", job " + std::to_string(k);
            ASSERT_EQ(Bytes(target(k), target(k) + jobs[k].length), expected[k].bytes) << where;
            EXPECT_EQ(jobs[k].chainClass, expected[k].chain >> 1) << where;
            // Nothing past the job's end is touched.
            const std::size_t after = k * Room + jobs[k].length;
            EXPECT_EQ(out[after], 0xEE) << where;
            EXPECT_EQ(payload[after], original[after]) << where;
        }
    }
}

// Pieces cut anywhere, as the file path's workers take them: encrypted from the plaintext byte
// before, decrypted from the payload bytes before where the classes agree within them, and
// otherwise from the plaintext byte before; each as the one-byte loop has it.
TEST_P(PayloadEngineTest, PiecesAnywhereEqualTheOneByteLoop) {
    const std::size_t n = 3 * DecryptSegmentBytes + 777;
    const KeyBlock random = test::evolvedKeyFor(test::randomBytes(7, 21));
    struct Case {
        const char* name;
        KeyBlock key;
        Bytes plain;
        bool agrees;  // the classes of every lead-in of full length agree
    };
    // Zeros over the last kilobyte before the piece at 40000, noise before them: the classes
    // agree only further back in its lead-in.
    Bytes zerosJustBefore = test::randomBytes(n, 26);
    std::fill_n(zerosJustBefore.begin() + (40000 - AgreementBudgetBytes), AgreementBudgetBytes, 0);
    for (const Case& c :
         {Case{"random key", random, test::randomBytes(n, 22), true},
          Case{"zeros just before a piece", random, zerosJustBefore, true},
          Case{"zeros", random, Bytes(n, 0), false},
          Case{"never agreeing key", neverAgreeingKey(), test::randomBytes(n, 23), false},
          Case{"slowly agreeing key", slowlyAgreeingKey(), test::randomBytes(n, 24), false},
          Case{"noise, then zeros", random, noiseThenZeros(n, 25), false}}) {
        const std::uint32_t state = 0xFFFF9C41u;
        const std::uint8_t chain = 0xC8;
        const auto sealed = referenceLoop(true, c.key, state, chain, c.plain).bytes;
        const PieceCipher cipher{c.key, GetParam(), state, chain};
        const std::vector<std::size_t> cuts = {0,     1,     17, DecryptLeadInBytes, 4097, 40000,
                                               65541, n - 1, n};
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            const std::size_t at = cuts[k];
            const std::size_t len = cuts[k + 1] - at;
            const std::string where = std::string(c.name) + ", piece at " + std::to_string(at);
            const auto part = [&](const Bytes& b) {
                return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                             b.begin() + static_cast<std::ptrdiff_t>(at + len));
            };
            const std::uint8_t plainBefore = at == 0 ? chain : c.plain[at - 1];
            Bytes piece = part(c.plain);
            EXPECT_EQ(cipher.encrypt(at, plainBefore, piece), sumOf(part(c.plain))) << where;
            ASSERT_EQ(piece, part(sealed)) << where;

            const std::size_t lead = std::min(at, DecryptLeadInBytes);
            const auto before = std::span(sealed).subspan(at - lead, lead);
            piece = part(sealed);
            const auto sum = cipher.decryptAfter(at, before, piece);
            if (at == 0 || (c.agrees && lead == DecryptLeadInBytes)) {
                ASSERT_TRUE(sum.has_value()) << where;
            }
            if (!sum) {
                ASSERT_EQ(piece, part(sealed)) << where << ": left as it was";
                // Mapped without the byte before: the class after the piece for each before it.
                Bytes mapped = piece;
                const PieceChainMap map = cipher.mapChain(at, mapped);
                EXPECT_EQ(map.after[plainBefore >> 1], c.plain[at + len - 1] >> 1) << where;
                EXPECT_EQ(
                    cipher.finishMapped(map, static_cast<std::uint8_t>(plainBefore >> 1), mapped),
                    sumOf(part(c.plain)))
                    << where;
                ASSERT_EQ(mapped, part(c.plain)) << where << ": mapped";
                EXPECT_EQ(cipher.decrypt(at, plainBefore, piece), sumOf(part(c.plain))) << where;
            } else {
                EXPECT_EQ(*sum, sumOf(part(c.plain))) << where;
            }
            ASSERT_EQ(piece, part(c.plain)) << where;
        }
    }
}

// The list holds only kernels that this processor supports, so no case runs instructions it lacks.
INSTANTIATE_TEST_SUITE_P(Kernels, PayloadEngineTest, ::testing::ValuesIn(supportedKernels()),
                         [](const auto& kernel) {
                             std::string name = kernelName(kernel.param);
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the dots have to go.
                             std::erase(name, '.');
                             return name;
                         });

TEST(PayloadEngine, ThisMachineRunsMoreThanThePortableKernel) {
#if defined(__x86_64__)
    EXPECT_TRUE(kernelSupported(Kernel::Sse41)) << "every x86-64 processor in use has SSE4.1";
#endif
    // The portable kernel has to be there on every platform, and the automatic choice must never
    // fall on a kernel that cannot run.
    EXPECT_TRUE(kernelSupported(Kernel::Portable));
    EXPECT_TRUE(kernelSupported(bestKernel()));
}

// The codec over a whole container, split at odd places, with every password length class
// that changes the start (sign widening from 129 characters on) and every kernel.
TEST(ContainerCodec, ThreadedContainersEqualTheOneByteLoop) {
    WorkerPool pool(3);
    const Bytes plain = test::randomBytes(3 * DecryptSegmentBytes + 1234, 11);
    for (const std::size_t passwordLength : {1u, 128u, 129u, 255u}) {
        const Bytes password =
            test::randomBytes(passwordLength, static_cast<unsigned>(passwordLength));
        const KeyBlock key = test::evolvedKeyFor(password);
        const auto salt = static_cast<std::uint8_t>(255 - passwordLength % 7);

        RandomSource random;
        ByteTransform reference(key, random);
        reference.start(static_cast<std::uint8_t>(passwordLength), salt);
        ContainerChecksum checksum;
        Bytes expected(plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            expected[i] = reference.encryptByte(plain[i]);
            if (i > 0) {
                checksum.add(plain[i]);
            }
        }

        for (const Kernel kernel : supportedKernels()) {
            const std::string where = std::to_string(passwordLength) + " " + kernelName(kernel);
            ContainerWriter writer(key, static_cast<std::uint8_t>(passwordLength), salt,
                                   {kernel, &pool});
            ContainerReader reader(key, static_cast<std::uint8_t>(passwordLength), salt,
                                   {kernel, &pool});
            Bytes sealed(plain.size());
            Bytes back(plain.size());
            std::size_t at = 0;
            for (const std::size_t split : {1u, 31u, 65536u, 200000u, 1u << 30}) {
                const std::size_t len = std::min(split, plain.size() - at);
                writer.encrypt(std::span(plain).subspan(at, len),
                               std::span(sealed).subspan(at, len));
                reader.decrypt(std::span(sealed).subspan(at, len),
                               std::span(back).subspan(at, len));
                at += len;
            }
            ASSERT_EQ(at, plain.size());
            ASSERT_EQ(sealed, expected) << where;
            EXPECT_EQ(back, plain) << where;
            EXPECT_EQ(writer.trailer(), (ContainerTrailer{checksum.high(), checksum.low()}))
                << where;
            EXPECT_TRUE(reader.matches(writer.trailer())) << where;
        }
    }
}

}  // namespace
}  // namespace quillmar
