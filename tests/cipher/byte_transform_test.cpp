#include "cipher/byte_transform.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/container_fixture.h"
#include "tests/support/random_bytes.h"

namespace quillmar {
namespace {

// The product of length and salt is taken as a signed 16-bit number, widened to 32 bits, and one
// is added. 200 x 200 is 0x9C40, whose top bit is set, so the state is 0xFFFF9C40 + 1; 128 x 255
// is 0x7F80 and stays positive, giving 0x7F81.
TEST(ByteTransform, StartWidensTheSeedWithItsSign) {
    struct StartCase {
        int length;
        int salt;
        std::uint32_t state;
    };
    const StartCase cases[] = {{3, 0x20, 97u},
                               {200, 200, 0xFFFF9C41u},
                               {255, 255, 0xFFFFFE02u},
                               {129, 255, 0xFFFF8080u},
                               {128, 255, 0x00007F81u},
                               {1, 0, 1u},
                               {255, 0, 1u}};
    for (const auto& c : cases) {
        KeyBlock key;
        RandomSource random;
        ByteTransform t(key, random);
        t.start(static_cast<std::uint8_t>(c.length), static_cast<std::uint8_t>(c.salt));
        EXPECT_EQ(random.state, c.state) << c.length << " x " << c.salt;
        EXPECT_EQ(t.chainByte, c.salt);
    }
}

// A payload byte is the sum, modulo 256, of key[r1], r2, key[chainByte div 2] and the plaintext
// byte. For 0x61 that is key[5] = 36, plus 130, plus key[16] = 113, plus 97: 376, stored as 120.
TEST(ByteTransform, WorkedExampleDrawsAndBytes) {
    KeyBlock key;
    for (int i = 0; i < KeyLength; ++i) {
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    RandomSource random;
    ByteTransform t(key, random);
    t.start(3, 0x20);
    const std::uint8_t plain[] = {0x61, 0x62, 0x63};
    // The top byte of each state is that byte's r2, as 0x82 is 130, so r2 is the later of the two
    // draws.
    const std::uint32_t statesAfterByte[] = {0x825CB57Fu, 0x068D156Du, 0x6F29A3ABu};
    const int r1[] = {5, 126, 121};
    const int r2[] = {130, 6, 111};
    // Halved chain bytes: the salt 0x20 gives 16, then the plaintext bytes 0x61 and 0x62 give 48
    // and 49.
    const int chainIndex[] = {16, 48, 49};
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < 3; ++i) {
        const auto x = t.encryptByte(plain[i]);
        EXPECT_EQ(random.state, statesAfterByte[i]) << i;
        const auto ui = static_cast<std::size_t>(i);
        EXPECT_EQ(
            x, static_cast<std::uint8_t>(key[static_cast<std::size_t>(r1[ui])] + r2[ui] +
                                         key[static_cast<std::size_t>(chainIndex[ui])] + plain[ui]))
            << i;
        payload.push_back(x);
    }
    // Both transforms share one generator. start puts its state back to 97, so decryption meets
    // the same draws again.
    ByteTransform back(key, random);
    back.start(3, 0x20);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.decryptByte(payload[static_cast<std::size_t>(i)]), plain[i]);
    }
    // The chain runs over plaintext in both directions, so decryption ends on the last byte it
    // wrote, not on the last it read.
    EXPECT_EQ(back.chainByte, 0x63);
}

// 300 x 255 is 76500, which leaves 10964 or 0x2AD4 after the wrap.
TEST(ContainerChecksum, WrapsAtSixteenBitsAndIsStoredHighFirst) {
    ContainerChecksum sum;
    for (int i = 0; i < 300; ++i) {
        sum.add(0xFF);
    }
    EXPECT_EQ(sum.sum, 76500 % 65536);
    EXPECT_EQ(sum.high(), 0x2A);
    EXPECT_EQ(sum.low(), 0xD4);
}

TEST(Container, OneByteAndPayloadLength) {
    const std::vector<std::uint8_t> pw = {'p'};
    const std::vector<std::uint8_t> one = {0x41};
    const auto c = test::sealContainer(test::evolvedKeyFor(pw), 1, 9, one);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[5], 0);
    EXPECT_EQ(c[6], 0);
    EXPECT_EQ(payloadLength(7), 1);
    EXPECT_EQ(payloadLength(0), -6);
    EXPECT_EQ(payloadLength(5), -1);
}

TEST(Container, MakeSaltIsTheFirstDrawAfterTheClock) {
    RandomSource random;
    const auto salt = makeSalt(random, TimeOfDay{13, 45, 30, 25});
    RandomSource expected;
    // 504958253 is 0x1E190D2D: from the top byte down 30, 25, 13 and 45, the clock's fields packed
    // in that order.
    expected.state = 504958253u;
    EXPECT_EQ(salt, expected.draw(256));
}

TEST(Container, PayloadByteDependsOnlyOnItsPositionItsByteAndThePreviousOne) {
    const std::vector<std::uint8_t> pw = {'k', 'e', 'y'};
    const auto key = test::evolvedKeyFor(pw);
    auto plain = test::randomBytes(50, 1);
    const auto a = test::sealContainer(key, 3, 77, plain);
    plain[0] ^= 0x01;  // same chainByte div 2 for the second byte
    const auto b = test::sealContainer(key, 3, 77, plain);
    EXPECT_NE(a[4], b[4]);
    EXPECT_TRUE(std::equal(a.begin() + 5, a.end(), b.begin() + 5));
}

// The block path over the whole input, in pieces of `split` bytes.
template <class Step>
std::vector<std::uint8_t> inBlocks(const std::vector<std::uint8_t>& in, std::size_t split,
                                   Step step) {
    std::vector<std::uint8_t> out(in.size());
    // split must be above zero, or the loop would never advance. The last piece is cut to what is
    // left.
    for (std::size_t at = 0; at < in.size(); at += split) {
        const std::size_t len = std::min(split, in.size() - at);
        step(std::span(in).subspan(at, len), std::span(out).subspan(at, len));
    }
    return out;
}

// Round trips over passwords, salts and lengths, through the one-byte path and the block path
// split at odd places; both must give the same bytes.
TEST(ByteTransform, RoundTripsOneByteAndBlockPathsAlike) {
    const int passwordLengths[] = {1, 2, 127, 128, 129, 200, 255};
    const int salts[] = {0, 1, 127, 128, 255};
    const std::size_t plainLengths[] = {1, 2, 3, 1000, 70000};
    const std::size_t splits[] = {1, 7, 4096};
    unsigned seed = 1;
    for (const int pl : passwordLengths) {
        auto password = test::randomBytes(static_cast<std::size_t>(pl), seed++);
        password[0] = 0;  // a code 0 is a character like any other
        const auto key = test::evolvedKeyFor(password);
        for (const int salt : salts) {
            for (const std::size_t n : plainLengths) {
                const auto plain = test::randomBytes(n, seed++);
                RandomSource r1;
                ByteTransform one(key, r1);
                one.start(static_cast<std::uint8_t>(pl), static_cast<std::uint8_t>(salt));
                std::vector<std::uint8_t> byByte(n);
                for (std::size_t i = 0; i < n; ++i) {
                    byByte[i] = one.encryptByte(plain[i]);
                }
                for (const std::size_t split : splits) {
                    RandomSource r2;
                    ByteTransform blocks(key, r2);
                    blocks.start(static_cast<std::uint8_t>(pl), static_cast<std::uint8_t>(salt));
                    const auto byBlock =
                        inBlocks(plain, split, [&](auto in, auto out) { blocks.encrypt(in, out); });
                    ASSERT_EQ(byBlock, byByte) << pl << "/" << salt << "/" << n << "/" << split;
                    EXPECT_EQ(r2.state, r1.state);

                    RandomSource r3;
                    ByteTransform back(key, r3);
                    back.start(static_cast<std::uint8_t>(pl), static_cast<std::uint8_t>(salt));
                    const auto again =
                        inBlocks(byBlock, split, [&](auto in, auto out) { back.decrypt(in, out); });
                    ASSERT_EQ(again, plain) << pl << "/" << salt << "/" << n << "/" << split;
                }
                RandomSource r4;
                ByteTransform single(key, r4);
                single.start(static_cast<std::uint8_t>(pl), static_cast<std::uint8_t>(salt));
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(single.decryptByte(byByte[i]), plain[i]);
                }
            }
        }
    }
}

TEST(ByteTransform, WrongPasswordLengthOrKeyGivesOtherBytes) {
    const auto plain = test::randomBytes(100, 9);
    const std::vector<std::uint8_t> pw = {'a', 'b'};
    const auto key = test::evolvedKeyFor(pw);
    const auto c = test::sealContainer(key, 2, 50, plain);
    for (const auto& [otherKey, length] :
         {std::pair{key, 3},
          std::pair{test::evolvedKeyFor(std::vector<std::uint8_t>{'a', 'c'}), 2}}) {
        RandomSource r;
        ByteTransform t(otherKey, r);
        t.start(static_cast<std::uint8_t>(length), 50);
        std::vector<std::uint8_t> out(plain.size());
        t.decrypt(std::span(c).subspan(4, plain.size()), out);
        EXPECT_NE(out, plain);
    }
}

}  // namespace
}  // namespace quillmar
