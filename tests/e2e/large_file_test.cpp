// A file of some hundred megabytes through both operations: every byte comes back, and the
// program's memory stays small however large the file (it streams).

#include <fstream>
#include <random>

#include "tests/e2e/quillmar_session.h"

namespace quillmar::e2e {
namespace {

constexpr std::size_t LargeFileSize = 300u * 1024 * 1024 + 7;
constexpr long ResidentLimitKiB = 64 * 1024;
constexpr Milliseconds OperationTimeout = 25min;

// FNV-1a over a whole file, read in blocks.
std::uint64_t hashFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t hash = 14695981039346656037ull;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            hash = (hash ^ static_cast<unsigned char>(block[i])) * 1099511628211ull;
        }
    }
    return hash;
}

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
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, ResidentLimitKiB) << "peak resident memory " << peak << " KiB";

    ASSERT_EQ(std::filesystem::file_size(file("back.bin")), LargeFileSize);
    EXPECT_EQ(hashFile(file("back.bin")), original) << "decrypted bytes differ";
}

}  // namespace
}  // namespace quillmar::e2e
