// Secret memory: what it holds stays whole as it grows, bytes given up come back as 0, and its
// pages are out of core dumps and locked where the limit on locked memory allows.

#include "secrets/secret_buffer.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "secrets/locked.h"

namespace quillmar {
namespace {

// The kernel's flags for the mapping that holds the address ("dd": not dumped, "lo": locked),
// from /proc/self/smaps.
std::string mappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            const auto start = std::stoull(line.substr(0, dash), nullptr, 16);
            const auto end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return "(no mapping)";
}

// AddressSanitizer takes mlock over and does nothing with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool LockingWorks = false;
#else
constexpr bool LockingWorks = true;
#endif

bool hasFlag(const void* address, const std::string& flag) {
    return mappingFlags(address).find(" " + flag + " ") != std::string::npos;
}

TEST(SecretBuffer, GrowingKeepsTheBytesAndBytesGivenUpComeBackAsZero) {
    SecretBuffer buffer;
    std::string expected;
    // Byte by byte over several pages: every growth moves the bytes to new pages.
    for (int i = 0; i < 20000; ++i) {
        const auto byte = static_cast<std::uint8_t>(i * 7 + 1);
        buffer.push(byte);
        expected.push_back(static_cast<char>(byte));
    }
    ASSERT_EQ(buffer.view(), expected);

    buffer.resize(5);
    buffer.resize(20000);
    EXPECT_EQ(buffer.view().substr(0, 5), expected.substr(0, 5));
    EXPECT_EQ(buffer.view().substr(5), std::string(19995, '\0')) << "a cut tail must be wiped";

    const std::size_t capacity = buffer.capacity();
    buffer.assign("again");
    EXPECT_EQ(buffer.view(), "again");
    EXPECT_EQ(buffer.capacity(), capacity) << "new contents reuse the pages";
    buffer.resize(capacity);
    EXPECT_EQ(buffer.view().substr(5), std::string(capacity - 5, '\0'));

    SecretBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.view().substr(0, 5), "again");
    EXPECT_TRUE(buffer.empty());  // NOLINT(bugprone-use-after-move): moved from is empty
}

// A run over many files makes the same buffers again and again: pages given back may come back
// to the next buffer of their size, and then only as zeros, out of dumps and locked as before.
TEST(SecretBuffer, PagesGivenBackComeBackWipedAndAsTheyWere) {
    for (const std::size_t size : {std::size_t{40}, std::size_t{64 * 1024}, std::size_t{1 << 20}}) {
        const std::uint8_t* before = nullptr;
        bool lockedBefore = false;
        std::size_t capacity = 0;
        {
            // Every byte of its pages that a buffer may hold, beyond what it was made with.
            SecretBuffer used(size);
            capacity = used.capacity();
            used.resize(capacity);
            std::memset(used.data(), 0xa5, capacity);
            used.resize(size);
            before = used.data();
            lockedBefore = used.locked();
        }
        SecretBuffer again(size);
        // Locked pages are kept only where the lock limit leaves ample room.
        rlimit limit{};
        const bool roomy = ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
                           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= (4u << 20));
        if (!lockedBefore || roomy) {
            EXPECT_EQ(again.data(), before) << size << ": the pages of the buffer before are taken";
        }
        EXPECT_EQ(again.view(), std::string(size, '\0')) << size;
        if (again.data() == before) {
            again.resize(capacity);
            EXPECT_EQ(again.view(), std::string(capacity, '\0')) << size << ": the whole of it";
        }
        EXPECT_EQ(again.locked(), lockedBefore) << size;
        EXPECT_TRUE(hasFlag(again.data(), "dd")) << size;
        if (LockingWorks) {
            EXPECT_EQ(hasFlag(again.data(), "lo"), again.locked()) << size;
        }
    }
}

TEST(SecretBuffer, SmallAndBlockSizedBuffersAreOutOfDumpsAndLockedWhereAllowed) {
    for (const std::size_t size : {std::size_t{40}, std::size_t{64 * 1024}, std::size_t{4 << 20}}) {
        SecretBuffer buffer(size);
        EXPECT_TRUE(hasFlag(buffer.data(), "dd")) << size << ": " << mappingFlags(buffer.data());
        if (LockingWorks) {
            EXPECT_EQ(hasFlag(buffer.data(), "lo"), buffer.locked()) << size;
        }
        // The last byte is the buffer's own: the pages hold all of it.
        EXPECT_EQ(buffer.data()[size - 1], 0);
    }
    const Locked<std::uint64_t> object;
    EXPECT_TRUE(hasFlag(&*object, "dd"));
    EXPECT_TRUE(hasFlag(&*object, "lo") || !LockingWorks)
        << "a page for one small secret is always locked here";
}

// In a process of its own: the number of buffers that are not as they should be.
int misplacedUnderSmallLockLimit() {
    // Without CAP_IPC_LOCK, as any user but root runs it, the limit applies.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) == 0) {
        caps[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
        ::syscall(SYS_capset, &header, caps);
    }
    // A block of 64 KiB would fit, but would leave room for one page only.
    const rlimit limit{68 * 1024, 68 * 1024};
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
        return 100;
    }
    SecretBuffer blocks[] = {SecretBuffer(4 << 20), SecretBuffer(4 << 20), SecretBuffer(64 * 1024)};
    int misplaced = 0;
    for (SecretBuffer& block : blocks) {
        block.span().back() = 1;  // usable
        misplaced += block.locked() || !hasFlag(block.data(), "dd") ? 1 : 0;
    }
    SecretBuffer password;
    password.assign("a password");
    const Locked<std::uint64_t> key;
    misplaced += password.locked() && hasFlag(&*key, "lo") ? 0 : 1;
    return misplaced;
}

// Under a limit of a few pages, as many systems set it, a file block cannot be locked: it is
// still given (out of dumps), and it leaves the room for the small secrets made after it.
TEST(SecretBuffer, UnderASmallLockLimitBlocksAreUnlockedAndSmallSecretsStillLocked) {
    if (!LockingWorks) {
        GTEST_SKIP() << "AddressSanitizer makes mlock do nothing";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(misplacedUnderSmallLockLimit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillmar
