// Figures computed by a second, separate implementation of the container format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/container_fixture.h"

namespace quillmar {
namespace {

// Two digits make one byte. A single digit left at the end is dropped, and an empty string gives
// no bytes.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(ContainerVectors, SecretGivesTheIndependentInitialAndEvolvedKeys) {
    // Four rows of 32 bytes. Inside the password each character restarts the generator from its
    // own code, so the two e's, at positions 1 and 4, both give 0x2b.
    const auto initial = fromHex(
        "9b2b1b932ba3457a5c86ba1e92928fa5956c3a27ad308df338b0340099852a04"
        "696acbe644c79967d75cd937076c97eb49eeba698d883dc94f72a7d5be77668a"
        "f5b6a251c3dba3d288eef2990fefbbed75e72c89861cc32f288cd325a6edbc2b"
        "0ac08074cb4accae847b9d287b07ff961c4ab319c9bd9a71950a458fc3ff00ed");
    const auto evolved = fromHex(
        "791bd7b33deaf7174ac113ca0506221bd62f2d95e58d6dfb61c7fdeebdd52982"
        "3d2b0aa31a1a39af3728d8fddb0d8c58810b4e119051334191891b4500ceacb5"
        "9e7eee8f03a9dbfb42a199cb833906df110576502c93800747f3df60f385feeb"
        "3de1604899119b3320971c383270954cda892f7d86799dcfbce5062dccc14300");
    const auto password = bytesOf("secret");

    KeyBlock key;
    RandomSource random;
    initialiseKey(key, password, random);
    EXPECT_EQ(std::vector<std::uint8_t>(key.bytes.begin(), key.bytes.end()), initial);

    const auto evolvedKey = test::evolvedKeyFor(password);
    EXPECT_EQ(std::vector<std::uint8_t>(evolvedKey.bytes.begin(), evolvedKey.bytes.end()), evolved);
}

TEST(ContainerVectors, KeyAbcWithSalt20IsTheIndependentContainer) {
    const auto password = bytesOf("key");
    const auto container =
        test::sealContainer(test::evolvedKeyFor(password), password.size(), 0x20, bytesOf("abc"));
    // 0x51 0x4d 0x31 is the magic and 0x20 the salt. After three payload bytes comes the checksum,
    // high byte first: 0x62 + 0x63 = 0xc5, without the first character.
    EXPECT_EQ(container, fromHex("514d3120fff85900c5"));
}

TEST(ContainerVectors, TheReaderOpensTheIndependentContainer) {
    const auto container = fromHex("514d3120fff85900c5");
    const auto salt = saltOfHeader(std::span(container).first<4>());
    // Has to end the test when there is no salt, since *salt is read below.
    ASSERT_EQ(salt, std::optional<std::uint8_t>(0x20));
    const auto password = bytesOf("key");
    ContainerReader reader(test::evolvedKeyFor(password), 3, *salt);
    std::vector<std::uint8_t> plain(3);
    reader.decrypt(std::span(container).subspan(4, 3), plain);
    EXPECT_EQ(plain, bytesOf("abc"));
    // The sum compared here builds up while decrypting, so matches comes after decrypt. A trailer
    // that is off by one must fail.
    EXPECT_TRUE(reader.matches({0x00, 0xc5}));
    EXPECT_FALSE(reader.matches({0x00, 0xc6}));

    auto wrongMagic = container;
    // Byte 2 is '1' in the valid header; one changed magic byte is enough for a refusal.
    wrongMagic[2] = '2';
    EXPECT_EQ(saltOfHeader(std::span(wrongMagic).first<4>()), std::nullopt);
}

}  // namespace
}  // namespace quillmar
