// Secrets do not outlive the operation that needed them: back at the menu, the program's memory
// holds neither the password, nor the key made from it, nor the plaintext it last handled.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "cipher/key_schedule.h"
#include "tests/e2e/quillmar_session.h"

namespace quillmar::e2e {
namespace {

using test::Bytes;
using test::randomBytes;
using test::readFile;
using test::toBytes;
using test::writeFile;

// Every readable mapping of the process, read through /proc/PID/mem.
std::vector<Bytes> processMemory(pid_t pid) {
    std::vector<Bytes> regions;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    EXPECT_GE(mem, 0) << "reading another process's memory needs ptrace rights";
    std::string line;
    while (mem >= 0 && std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        fields >> range >> permissions;
        if (permissions.empty() || permissions[0] != 'r' ||
            line.find("[vvar]") != std::string::npos) {
            continue;
        }
        const auto dash = range.find('-');
        const std::uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        Bytes region(end - start);
        const ssize_t got = ::pread(mem, region.data(), region.size(), static_cast<off_t>(start));
        if (got > 0) {
            region.resize(static_cast<std::size_t>(got));
            regions.push_back(std::move(region));
        }
    }
    if (mem >= 0) {
        ::close(mem);
    }
    return regions;
}

bool found(const std::vector<Bytes>& memory, const Bytes& needle) {
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    return std::any_of(memory.begin(), memory.end(), [&](const Bytes& region) {
        return std::search(region.begin(), region.end(), searcher) != region.end();
    });
}

constexpr std::size_t BlockBytes = 64 * 1024;
constexpr std::size_t Window = 32;

class MemoryTest : public QuillmarTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MemoryTest, AtTheMenuNoSecretOfTheLastOperationIsInMemory) {
    const std::string password = "Kq7#Zr-pass-Wm4!vX";
    const Bytes plaintext = randomBytes(GetParam(), 77);
    writeFile(file("plain"), plaintext);
    startProgram();
    runOperation(MenuItem::Encrypt, "plain", "sealed", password);
    runOperation(MenuItem::Decrypt, "sealed", "back", password);
    ASSERT_EQ(readFile(file("back")), plaintext);

    const std::vector<Bytes> memory = processMemory(terminal.pid());
    ASSERT_FALSE(memory.empty());
    // The test finds what is there: the program's own text, for one.
    EXPECT_TRUE(found(memory, toBytes("ERROR:PASSWORDS NOT MATCHING!")));

    EXPECT_FALSE(found(memory, toBytes(password))) << "the password";
    const auto passwordBytes = toBytes(password);
    const KeyBlock key = makeKey(passwordBytes);
    EXPECT_FALSE(found(memory, Bytes(key.bytes.begin(), key.bytes.end()))) << "the evolved key";
    // Any 32 bytes of the last block of plaintext, which both operations handled.
    const std::size_t lastBlock = plaintext.size() - plaintext.size() % BlockBytes;
    for (std::size_t at = lastBlock; at + Window <= plaintext.size(); at += 4096) {
        const Bytes window(plaintext.begin() + static_cast<std::ptrdiff_t>(at),
                           plaintext.begin() + static_cast<std::ptrdiff_t>(at + Window));
        EXPECT_FALSE(found(memory, window)) << "plaintext at " << at;
    }
    const Bytes last(plaintext.end() - Window, plaintext.end());
    EXPECT_FALSE(found(memory, last)) << "the last plaintext bytes";
    quit();
}

// Small buffers come from the heap, where freed memory stays as it was; large ones are given
// back to the system. The last block is a partial one in both.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoryTest, ::testing::Values(5000, 3 * BlockBytes + 12345));

}  // namespace
}  // namespace quillmar::e2e
