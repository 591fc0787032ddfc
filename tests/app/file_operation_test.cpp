/*
 * Runs whole encryptions and decryptions on real files and compares the bytes that come out. The
 * console starts once for the suite, on pipes; each run then fills the shared operationRequest,
 * opens both files and carries the operation out through a text presenter. One test decrypts a
 * fixed container, the other seals random bytes and opens them again.
 */
#include "app/file_operation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "app/text_presenter.h"
#include "terminal/console.h"
#include "terminal/io_check.h"
#include "tests/support/pipe_console.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // A file that cannot be opened reads as no bytes, so a missing output fails the comparison.
    return {std::istreambuf_iterator<char>(f), {}};
}

void writeAll(const fs::path& p, const Bytes& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class FileOperationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { drain = testing::startConsoleOnPipes(); }

    void SetUp() override {
        // Process id and test name keep tests running at the same time out of each other's files.
        dir = fs::temp_directory_path() /
              ("quillmar-op-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void run(Direction direction, const fs::path& from, const fs::path& to,
             const std::string& password) {
        OperationRequest& r = operationRequest;
        r.password = password;
        bindFile(r.inputFile, from.string());
        openForReading(r.inputFile);
        r.outputFile.open(to.string(), 0644, UnfinishedNewOutput::Remove);
        // A failure here leaves only run; the calling test goes on to its own checks.
        ASSERT_EQ(takePendingIo(), 0);
        selectTextMode();
        TextPresenter presenter;
        runFileOperation(direction, r, presenter);
        testing::drainConsoleOutput(drain);
        EXPECT_TRUE(r.password.empty()) << "the password is wiped once it has served";
    }

    static inline int drain = -1;
    fs::path dir;
};

TEST_F(FileOperationTest, DecryptsTheIndependentContainer) {
    // Fixed bytes, not made by the encryptor, so a change that alters both directions alike still
    // shows.
    writeAll(dir / "abc.qm", {0x51, 0x4D, 0x31, 0x20, 0xFF, 0xF8, 0x59, 0x00, 0xC5});
    run(Direction::Decrypt, dir / "abc.qm", dir / "abc.txt", "key");
    EXPECT_EQ(readAll(dir / "abc.txt"), (Bytes{'a', 'b', 'c'}));
}

TEST_F(FileOperationTest, RoundTripsAcrossBlockBoundaries) {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 gen(5);
    for (const std::size_t size : {std::size_t{1}, std::size_t{2 * 65536 + 3}}) {
        Bytes plain(size);
        for (auto& b : plain) {
            b = static_cast<std::uint8_t>(gen());
        }
        writeAll(dir / "plain", plain);
        // The explicit length 5 keeps the zero byte inside the password; without it the string
        // would end after "pa".
        run(Direction::Encrypt, dir / "plain", dir / "sealed", std::string("pa\0ss", 5));
        const Bytes sealed = readAll(dir / "sealed");
        ASSERT_EQ(sealed.size(), size + 6);
        EXPECT_TRUE(std::equal(ContainerMagic.begin(), ContainerMagic.end(), sealed.begin()));
        run(Direction::Decrypt, dir / "sealed", dir / "again", std::string("pa\0ss", 5));
        EXPECT_EQ(readAll(dir / "again"), plain) << size;
    }
}

}  // namespace
}  // namespace quillmar
