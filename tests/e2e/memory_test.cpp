// Secrets do not outlive the operation that needed them: back at the menu, the program's memory
// holds neither the password, nor the key made from it, nor the plaintext it last handled.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Which of the needles are in a readable mapping of the process, read through /proc/PID/mem
// in chunks that overlap by a needle's length. Mappings of a gigabyte and more are the address
// sanitizer's shadow, reserved rather than used, and are left out.
std::vector<bool> findInMemory(pid_t pid, const std::vector<Bytes>& needles) {
    constexpr std::uint64_t ChunkBytes = 1 << 20;
    constexpr std::uint64_t LargestMapping = 1ull << 30;
    std::vector<bool> found(needles.size(), false);
    std::size_t overlap = 0;
    for (const Bytes& needle : needles) {
        overlap = std::max(overlap, needle.size());
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    EXPECT_GE(mem, 0) << "reading another process's memory needs ptrace rights";
    std::string line;
    Bytes chunk;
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
        if (end - start >= LargestMapping) {
            continue;
        }
        for (std::uint64_t at = start; at < end; at += ChunkBytes) {
            const std::uint64_t until = std::min(end, at + ChunkBytes + overlap);
            chunk.resize(until - at);
            const ssize_t got = ::pread(mem, chunk.data(), chunk.size(), static_cast<off_t>(at));
            if (got <= 0) {
                break;
            }
            chunk.resize(static_cast<std::size_t>(got));
            for (std::size_t i = 0; i < needles.size(); ++i) {
                found[i] = found[i] || ::memmem(chunk.data(), chunk.size(), needles[i].data(),
                                                needles[i].size()) != nullptr;
            }
        }
    }
    if (mem >= 0) {
        ::close(mem);
    }
    return found;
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

    // What is looked for, each with what it is; the program's own text shows that the search
    // finds what is there.
    std::vector<std::pair<std::string, Bytes>> secrets = {
        {"a text of the program", toBytes("ERROR:PASSWORDS NOT MATCHING!")},
        {"the password", toBytes(password)}};
    const KeyBlock key = makeKey(toBytes(password));
    secrets.push_back({"the evolved key", Bytes(key.bytes.begin(), key.bytes.end())});
    // Any 32 bytes of the last block of plaintext, which both operations handled.
    const std::size_t lastBlock = plaintext.size() - plaintext.size() % BlockBytes;
    for (std::size_t at = lastBlock; at + Window <= plaintext.size(); at += 4096) {
        secrets.push_back({"plaintext at " + std::to_string(at),
                           Bytes(plaintext.begin() + static_cast<std::ptrdiff_t>(at),
                                 plaintext.begin() + static_cast<std::ptrdiff_t>(at + Window))});
    }
    secrets.push_back(
        {"the last plaintext bytes", Bytes(plaintext.end() - Window, plaintext.end())});

    std::vector<Bytes> needles;
    for (const auto& secret : secrets) {
        needles.push_back(secret.second);
    }
    // The program keeps other processes of its user out of its memory; only a process with
    // ptrace rights over it (root, as a rule) can look.
    const std::string memory = "/proc/" + std::to_string(terminal.pid()) + "/mem";
    const int probe = ::open(memory.c_str(), O_RDONLY);
    if (probe < 0 && (errno == EACCES || errno == EPERM)) {
        const int reason = errno;
        quit();
        GTEST_SKIP() << "reading the program's memory needs ptrace rights over it: " << memory
                     << ": " << std::strerror(reason);
    }
    if (probe >= 0) {
        ::close(probe);
    }
    const std::vector<bool> found = findInMemory(terminal.pid(), needles);
    EXPECT_TRUE(found[0]) << secrets[0].first << " is not found: the search does not work";
    for (std::size_t i = 1; i < secrets.size(); ++i) {
        EXPECT_FALSE(found[i]) << secrets[i].first << " is still in memory";
    }
    quit();
}

// Small buffers come from the heap, where freed memory stays as it was; large ones are given
// back to the system. The last block is a partial one in both.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoryTest, ::testing::Values(5000, 3 * BlockBytes + 12345));

}  // namespace
}  // namespace quillmar::e2e
