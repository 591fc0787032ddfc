/*
 * Checks how a password becomes the 128 starting bytes of the key, by comparing initialiseKey with
 * runs of draws made separately. Each of the first 128 characters reseeds the generator with its
 * code and gives one draw below 256; when the password is used up, the last character's run goes
 * on to the end of the key. keyFor makes the key under test and runFrom the draws it is measured
 * by.
 */
#include "cipher/key_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

KeyBlock keyFor(const std::vector<std::uint8_t>& password) {
    KeyBlock key;
    RandomSource random;
    random.state = 0xDEADBEEFu;  // the clock reading before it never reaches the key
    initialiseKey(key, password, random);
    return key;
}

// The first `count` draws after seeding from one code.
std::vector<std::uint8_t> runFrom(std::uint8_t code, int count) {
    RandomSource r;
    r.seedFromByte(code);
    std::vector<std::uint8_t> run;
    for (int i = 0; i < count; ++i) {
        run.push_back(static_cast<std::uint8_t>(r.draw(256)));
    }
    return run;
}

TEST(KeyInitialisation, OneCharacterGivesOneUninterruptedRun) {
    const auto key = keyFor({'x'});
    const auto run = runFrom('x', KeyLength);
    EXPECT_TRUE(std::equal(run.begin(), run.end(), key.bytes.begin()));
}

TEST(KeyInitialisation, PositionsInsideThePasswordRestartPositionsPastItContinue) {
    for (const int length : {2, 5, 127, 128, 129, 200, 255}) {
        std::vector<std::uint8_t> password;
        for (int i = 0; i < length; ++i) {
            // 37 is odd, so the codes all differ at these lengths and a restart from the wrong
            // character does not pass unseen through equal codes.
            password.push_back(static_cast<std::uint8_t>(37 * i + 11));
        }
        const auto key = keyFor(password);
        // With length 5, bytes 0 to 3 are each the first draw of their own character, and bytes 4
        // to 127 are the first 124 draws of the fifth. From length 128 on, the tail is a single
        // draw.
        const int restarts = std::min(length, KeyLength);
        for (int i = 0; i < restarts - 1; ++i) {
            ASSERT_EQ(key[static_cast<std::size_t>(i)],
                      runFrom(password[static_cast<std::size_t>(i)], 1)[0])
                << "length " << length << " byte " << i;
        }
        // From the last restart on, the run of the last character that got one.
        const auto tail =
            runFrom(password[static_cast<std::size_t>(restarts - 1)], KeyLength - restarts + 1);
        for (int i = restarts - 1; i < KeyLength; ++i) {
            ASSERT_EQ(key[static_cast<std::size_t>(i)],
                      tail[static_cast<std::size_t>(i - restarts + 1)])
                << "length " << length << " byte " << i;
        }
    }
}

TEST(KeyInitialisation, OnlyTheFirst128CharactersEnterTheKey) {
    std::vector<std::uint8_t> a(128, 'a');
    auto b = a;
    b.insert(b.end(), {'z', 'z', 'z'});
    EXPECT_EQ(keyFor(a).bytes, keyFor(b).bytes);

    // A shorter prefix agrees up to its length and then continues its last character's run.
    const auto shortKey = keyFor(bytesOf("abc"));
    const auto longKey = keyFor(bytesOf("abcd"));
    EXPECT_TRUE(
        std::equal(shortKey.bytes.begin(), shortKey.bytes.begin() + 3, longKey.bytes.begin()));
    // Byte 3 is the second draw of 'c' in one key and the first draw of 'd' in the other.
    EXPECT_NE(shortKey[3], longKey[3]);
}

TEST(KeyInitialisation, CodeZeroAnd255GiveKeyByteZero) {
    // Both codes stand inside the password, so their key bytes are first draws after a restart.
    // Different characters can thus give the same key byte.
    const auto key = keyFor({'a', 0, 'b', 255, 'c'});
    EXPECT_EQ(key[1], 0);
    EXPECT_EQ(key[3], 0);
}

TEST(KeyInitialisation, ReportsEachByteAfterStoringIt) {
    KeyBlock key;
    RandomSource random;
    const auto password = bytesOf("secret");
    const auto expected = keyFor(password);
    std::vector<int> seen;
    // The key is read inside the callback, so a report made before the byte is stored would be
    // caught.
    initialiseKey(key, password, random, [&](int i) {
        EXPECT_EQ(key[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]);
        seen.push_back(i);
    });
    ASSERT_EQ(seen.size(), 128u);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
    key.clear();
    EXPECT_EQ(key.bytes, KeyBlock{}.bytes);
}

}  // namespace
}  // namespace quillmar
