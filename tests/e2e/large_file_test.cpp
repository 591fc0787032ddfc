// Large files through both operations: every byte comes back, the program's memory stays small
// however large the file (it streams), and sizes past 2 and 4 GiB work like any other.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "cipher/byte_transform.h"
#include "cipher/key_schedule.h"
#include "cipher/random_jump.h"
#include "tests/e2e/quillmar_session.h"

namespace quillmar::test {
namespace {

// Drives the menu program in a terminal to encrypt and then decrypt big inputs, and judges the
// files it leaves in the scratch directory. One test uses pseudo-random data, compares hashes
// taken before and after, and reads the peak memory. The parameterised test uses mostly empty
// files instead, so it can also recompute single container bytes from the cipher and compare the
// two plaintext files block by block. In both, an operation must finish and the menu return before
// its output is checked or the next one starts.
constexpr std::size_t LargeFileSize = 300u * 1024 * 1024 + 7;
// 64 MiB, under a quarter of the 300 MiB input, so a program that held the whole file in memory
// would exceed it.
constexpr long ResidentLimitKiB = 64 * 1024;
constexpr Milliseconds OperationTimeout = 25min;

// FNV-1a over a whole file, read in blocks.
std::uint64_t hashFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t hash = 14695981039346656037ull;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and puts the stream in a failed state, but gcount
        // still tells how many bytes arrived, so they are hashed before the loop ends.
        auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            hash = (hash ^ static_cast<unsigned char>(block[i])) * 1099511628211ull;
        }
    }
    return hash;
}

// The fixed seed gives the same bytes on every run. Blocks are 1 MiB (131072 words of 8 bytes), so
// LargeFileSize takes 300 full blocks and a last one of 7 bytes; taking the minimum also keeps the
// unsigned count from going below zero.
void writeRandomFile(const std::filesystem::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 engine(20261223);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t left = size; left > 0;) {
        for (auto& word : block) {
            word = engine();
        }
        std::size_t bytes = std::min(left, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        left -= bytes;
    }
}

using LargeFileTest = QuillmarTest;

TEST_F(LargeFileTest, StreamsHundredsOfMegabytesBothWaysInSmallMemory) {
    writeRandomFile(file("large.bin"), LargeFileSize);
    // Hashed now because the plaintext is deleted before decryption; only this number is left to
    // compare with.
    std::uint64_t original = hashFile(file("large.bin"));
    startProgram();

    runDialog(MenuItem::Encrypt, {"large.bin", "large.qm", "big secret", "big secret"});
    ASSERT_TRUE(waitForFinished(OperationTimeout));
    ASSERT_TRUE(waitForMenu());
    ASSERT_EQ(std::filesystem::file_size(file("large.qm")), LargeFileSize + 6);
    std::filesystem::remove(file("large.bin"));

    runDialog(MenuItem::Decrypt, {"large.qm", "back.bin", "big secret", "big secret"});
    ASSERT_TRUE(waitForFinished(OperationTimeout));
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(terminal.rowText(1).find("ERROR"), std::string::npos);

    choose(MenuItem::Quit);
    ASSERT_TRUE(terminal.waitForText(1, "Thanks for using Quillmar 1.0"));
    long peak = terminal.peakResidentKiB();  // during the farewell pause, before the exit
    expectExit(0);
    RecordProperty("peakResidentKiB", std::to_string(peak));
    // A reading of zero would pass the upper limit without having measured anything.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, ResidentLimitKiB) << "peak resident memory " << peak << " KiB";

    ASSERT_EQ(std::filesystem::file_size(file("back.bin")), LargeFileSize);
    EXPECT_EQ(hashFile(file("back.bin")), original) << "decrypted bytes differ";
}

// Sparse files (made as `truncate` makes them) with a few bytes set at the places where 32-bit
// counts would break.
struct SparseCase {
    const char* name;
    std::uint64_t size;
    friend void PrintTo(const SparseCase& c, std::ostream* out) { *out << c.name; }
};

class SparseFileTest : public QuillmarTest, public ::testing::WithParamInterface<SparseCase> {
  protected:
    // Offsets of the bytes that are not zero, and their values.
    std::vector<std::pair<std::uint64_t, std::uint8_t>> marks() const {
        const std::uint64_t n = GetParam().size;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> m = {
            {0, 0x11}, {1, 0xFE}, {n - 1, 0x7F}};
        for (const std::uint64_t at : {std::uint64_t{1} << 31, std::uint64_t{1} << 32}) {
            // Leaves out a pair that would not fit before the last byte. With size 2^31 - 1
            // neither boundary qualifies and three marks remain; with 2^32 + 4099 both do, which
            // makes seven.
            if (at + 1 < n) {
                m.push_back({at - 1, 0x80});
                m.push_back({at, 0x01});
            }
        }
        return m;
    }
    std::uint8_t plainAt(std::uint64_t offset) const {
        for (const auto& [at, value] : marks()) {
            if (at == offset) {
                return value;
            }
        }
        return 0;
    }
    void makeSparse(const std::filesystem::path& path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data; the untouched range reads as zeros, which is what
        // plainAt returns for unmarked offsets.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(GetParam().size)), 0);
        for (const auto& [at, value] : marks()) {
            ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
        }
        ::close(fd);
    }
    // The container byte at payload offset i, from the one-byte rule with the generator jumped.
    std::uint8_t expectedPayload(const KeyBlock& key, std::uint8_t salt, std::uint64_t i) const {
        RandomSource random;
        ByteTransform t(key, random);
        t.start(static_cast<std::uint8_t>(Password.size()), salt);
        // The jump starts from the state that start leaves, so it must follow that call. It stands
        // in for encrypting the i bytes before this one, and the product is 64-bit because i is.
        random.state = jumpState(random.state, i * DrawsPerByte);
        // Each byte is chained to the plaintext byte before it, the first to the salt. For i =
        // 2^31 in the larger case the chain byte is 0x80 and the plaintext 0x01.
        t.chainByte = i == 0 ? salt : plainAt(i - 1);
        return t.encryptByte(plainAt(i));
    }
    static inline const std::string Password = "sparse";
};

// Reads both files in blocks and finds the first offset where they differ, or -1.
std::int64_t firstDifference(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    std::int64_t at = 0;
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) {
            return at + std::min(fa.gcount(), fb.gcount());
        }
        // The counts are equal here, so zero means both files ended together with no difference
        // found.
        if (fa.gcount() == 0) {
            return -1;
        }
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
            // Needs no upper bound, as memcmp has just shown that a differing byte exists in this
            // block.
            for (std::streamsize i = 0;; ++i) {
                if (ba[static_cast<std::size_t>(i)] != bb[static_cast<std::size_t>(i)]) {
                    return at + i;
                }
            }
        }
        at += fa.gcount();
    }
}

TEST_P(SparseFileTest, EncryptsAndDecryptsLikeAnyOtherFile) {
    const std::uint64_t n = GetParam().size;
    const auto free = std::filesystem::space(scratch.path()).available;
    // Room for the container and the decrypted copy, about n bytes each, plus 1 GiB to spare; the
    // sparse input itself needs little.
    if (free < 2 * n + (1u << 30)) {
        GTEST_SKIP() << "needs " << (2 * n >> 20) << " MiB of free disk, has " << (free >> 20);
    }
    makeSparse(file("sparse.bin"));
    startProgram();

    runDialog(MenuItem::Encrypt, {"sparse.bin", "sparse.qm", Password, Password});
    ASSERT_TRUE(waitForFinished(OperationTimeout));
    EXPECT_EQ(terminal.rowText(16), std::string("Encrypting file.") + std::string(10, '.'));
    ASSERT_TRUE(waitForMenu());
    ASSERT_EQ(std::filesystem::file_size(file("sparse.qm")), n + 6);

    // The container where 32-bit positions would wrap, byte for byte.
    std::ifstream sealed(file("sparse.qm"), std::ios::binary);
    std::vector<char> header(4);
    sealed.read(header.data(), 4);
    ASSERT_EQ(std::string(header.data(), 3), "QM1");
    // The salt is taken from the container itself, since the expected bytes depend on it.
    const auto salt = static_cast<std::uint8_t>(header[3]);
    const KeyBlock key =
        makeKey(std::span(reinterpret_cast<const std::uint8_t*>(Password.data()), Password.size()));
    for (const auto& [at, value] : marks()) {
        // The byte after a mark is checked too, because its chain byte is the mark's value. After
        // the last mark there is none, so i = n is skipped.
        for (const std::uint64_t i : {at, at + 1}) {
            if (i >= n) {
                continue;
            }
            // The payload starts after the 4 header bytes, so plaintext offset i lies at 4 + i.
            sealed.seekg(static_cast<std::streamoff>(4 + i));
            char got = 0;
            sealed.read(&got, 1);
            EXPECT_EQ(static_cast<std::uint8_t>(got), expectedPayload(key, salt, i)) << "at " << i;
        }
    }

    runDialog(MenuItem::Decrypt, {"sparse.qm", "back.bin", Password, Password});
    ASSERT_TRUE(waitForFinished(OperationTimeout));
    EXPECT_EQ(terminal.rowText(16), std::string("Decrypting file.") + std::string(10, '.'));
    ASSERT_TRUE(waitForMenu());
    EXPECT_EQ(terminal.rowText(1).find("ERROR"), std::string::npos);
    quit();
    std::filesystem::remove(file("sparse.qm"));
    EXPECT_EQ(firstDifference(file("sparse.bin"), file("back.bin")), -1);
}

// The first size is the largest a signed 32-bit count can hold; the second, cut to 32 bits, would
// look like 4099 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, SparseFileTest,
                         ::testing::Values(SparseCase{"TwoGibibytesLessOne", (1ull << 31) - 1},
                                           SparseCase{"OverFourGibibytes", (1ull << 32) + 4099}),
                         CaseName{});

}  // namespace
}  // namespace quillmar::test
