#include "menu/file_operation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "cipher/byte_transform.h"
#include "cipher/key_schedule.h"
#include "menu/text_presenter.h"
#include "stream/payload_pipeline.h"
#include "terminal/console.h"
#include "tests/support/pipe_console.h"
#include "tests/support/scratch_directory.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The container the one-byte loop makes of the plaintext with this salt.
Bytes referenceContainer(const std::string& password, std::uint8_t salt, const Bytes& plain) {
    const KeyBlock key =
        makeKey(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
    RandomSource random;
    ByteTransform t(key, random);
    t.start(static_cast<std::uint8_t>(password.size()), salt);
    ContainerChecksum sum;
    Bytes out(ContainerMagic.begin(), ContainerMagic.end());
    out.push_back(salt);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(t.encryptByte(plain[i]));
        // The first payload byte is encrypted but stays out of the checksum: for 'a', 'b', 'c' the
        // sum is 0x62 + 0x63 = 0xC5, stored high byte first as 00 C5.
        if (i > 0) {
            sum.add(plain[i]);
        }
    }
    out.push_back(sum.high());
    out.push_back(sum.low());
    return out;
}

class FileOperationTest : public ::testing::Test {
  protected:
    // Runs the operation; returns the row with the stage text and its dots.
    std::string run(Direction direction, const fs::path& from, const fs::path& to,
                    const std::string& password) {
        OperationRequest r;
        r.password.assign(password);
        EXPECT_TRUE(r.inputFile.open(from.string()));
        EXPECT_TRUE(r.outputFile.open(to.string(), 0644, UnfinishedNewOutput::Remove));
        Console& console = over.console();
        console.selectTextMode();
        TextPresenter presenter(console);
        runFileOperation(console, direction, r, presenter);
        over.drain();
        EXPECT_TRUE(r.password.empty()) << "the password is wiped once it has served";
        std::string row;
        for (int c = 1; c <= ScreenColumns; ++c) {
            row.push_back(static_cast<char>(console.textScreen().cell(c, 4).character));
        }
        EXPECT_EQ(console.textScreen().cell(1, 5).character, 'F') << "Finished. on the fifth row";
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }

    test::PipeConsole over;
    test::ScratchDirectory dir;
};

TEST_F(FileOperationTest, DecryptsTheIndependentContainer) {
    test::writeFile(dir / "abc.qm", {0x51, 0x4D, 0x31, 0x20, 0xFF, 0xF8, 0x59, 0x00, 0xC5});
    run(Direction::Decrypt, dir / "abc.qm", dir / "abc.txt", "key");
    EXPECT_EQ(test::readFile(dir / "abc.txt"), (Bytes{'a', 'b', 'c'}));
}

// The plaintext is made when the case runs: made when the cases are listed, megabytes of it
// would slow down every listing of the tests.
struct SizeCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits or underscores.
    const char* name;
    std::function<Bytes()> plain;
    // In the cases below, one dot for each position from 2 on, up to ten: 2 bytes give 1, 10 give
    // 9, 11 and more give 10.
    int dots;
    friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
};

class FileSizesTest : public FileOperationTest, public ::testing::WithParamInterface<SizeCase> {};

// Both ways through the real file path: the container is the one the one-byte loop makes, the
// plaintext comes back, and the dots are those of the per-byte rule, though reported per block.
TEST_P(FileSizesTest, RoundTripsWithTheReferenceBytesAndDots) {
    const SizeCase& c = GetParam();
    const Bytes plain = c.plain();
    const std::string password("pa\0ss", 5);
    test::writeFile(dir / "plain", plain);
    const std::string dots(static_cast<std::size_t>(c.dots), '.');
    EXPECT_EQ(run(Direction::Encrypt, dir / "plain", dir / "sealed", password),
              "Encrypting file." + dots);
    const Bytes sealed = test::readFile(dir / "sealed");
    ASSERT_EQ(sealed.size(), plain.size() + 6);
    EXPECT_TRUE(sealed == referenceContainer(password, sealed[3], plain));
    EXPECT_EQ(run(Direction::Decrypt, dir / "sealed", dir / "again", password),
              "Decrypting file." + dots);
    EXPECT_TRUE(test::readFile(dir / "again") == plain);
}

Bytes everyByteValue() {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(255 - i);
    }
    return bytes;
}

// Payload positions 2..total go through the blocks, so a total of k blocks + 1 fills them.
constexpr std::size_t Block = PipelineBlockBytes;

INSTANTIATE_TEST_SUITE_P(
    Sizes, FileSizesTest,
    ::testing::Values(
        SizeCase{"OneByte", [] { return Bytes{'x'}; }, 0},
        SizeCase{"TwoBytes", [] { return test::randomBytes(2, 2); }, 1},
        SizeCase{"NineBytes", [] { return test::randomBytes(9, 9); }, 8},
        SizeCase{"TenBytes", [] { return test::randomBytes(10, 10); }, 9},
        SizeCase{"ElevenBytes", [] { return test::randomBytes(11, 11); }, 10},
        SizeCase{"NineteenBytes", [] { return test::randomBytes(19, 19); }, 10},
        SizeCase{"TwentyBytes", [] { return test::randomBytes(20, 20); }, 10},
        SizeCase{"HundredBytes", [] { return test::randomBytes(100, 100); }, 10},
        SizeCase{"ThousandAndNineZeros", [] { return Bytes(1009, 0); }, 10},
        SizeCase{"EveryByteValue", [] { return everyByteValue(); }, 10},
        SizeCase{"SeventyThousandBytes", [] { return test::randomBytes(70000, 7); }, 10},
        SizeCase{"OneBlock", [] { return test::randomBytes(Block + 1, 8); }, 10},
        SizeCase{"OneBlockAndOneByte", [] { return test::randomBytes(Block + 2, 9); }, 10},
        SizeCase{"AroundTheRingOfBlocks",
                 [] { return test::randomBytes((PipelineBlocks + 1) * Block, 10); }, 10},
        SizeCase{"AllEqualBlocks", [] { return Bytes(3 * Block + 7, 0xA5); }, 10}),
    [](const auto& sizeCase) { return std::string(sizeCase.param.name); });

}  // namespace
}  // namespace quillmar
