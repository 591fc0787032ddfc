#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "display/terminal_geometry.h"
#include "picture/graphics_constants.h"
#include "picture/kitty_encoder.h"
#include "picture/palette.h"
#include "picture/picture_scaler.h"
#include "picture/sixel_encoder.h"
#include "tests/support/sixel_decoder.h"

namespace quillmar {
namespace {

std::vector<std::uint8_t> pattern(int width, int height) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>(x / 3 % 2 == 0 ? 0 : (x + 5 * y) % 16);
        }
    }
    return picture;
}

TEST(Sixel, RoundTripsEveryPixelWithTheExactPalette) {
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{37, 13}, std::pair{5, 1}}) {
        const std::vector<std::uint8_t> picture = pattern(width, height);
        std::string bytes;
        encodeSixel(picture.data(), width, height, bytes);
        SixelImage image;
        ASSERT_TRUE(decodeSixel(bytes, image));
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        EXPECT_EQ(image.pixels, picture);  // black is painted too: nothing is left unpainted
        for (int c = 0; c < 16; ++c) {
            const Rgb& rgb = StandardPalette[static_cast<std::size_t>(c)];
            auto percent = [](int v) { return (v * 100 + 127) / 255; };
            EXPECT_TRUE(image.defined[static_cast<std::size_t>(c)]);
            EXPECT_EQ(image.registers[static_cast<std::size_t>(c)],
                      (SixelPercent{percent(rgb.red), percent(rgb.green), percent(rgb.blue)}));
        }
    }
}

TEST(Sixel, AMostlyBlackScreenIsSmall) {
    std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
    for (int x = 161; x <= 288; ++x) {
        screen[static_cast<std::size_t>(10 * ScreenWidth + x)] = 1;
    }
    std::string bytes;
    encodeSixel(screen.data(), ScreenWidth, ScreenHeight, bytes);
    EXPECT_LT(bytes.size(), 3000u);
}

TEST(PictureScaler, WholeScalesRepeatAndSmallerPicturesKeepThinLines) {
    std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
    for (int y = 0; y < ScreenHeight; ++y) {
        screen[static_cast<std::size_t>(y * ScreenWidth + 161)] = 1;  // a one-pixel column
    }
    screen[static_cast<std::size_t>(479 * ScreenWidth + 639)] = 15;

    std::vector<std::uint8_t> doubled;
    scalePicture(screen.data(), 1280, 960, doubled);
    EXPECT_EQ(doubled[5 * 1280 + 322], 1);
    EXPECT_EQ(doubled[5 * 1280 + 323], 1);
    EXPECT_EQ(doubled[5 * 1280 + 324], 0);
    EXPECT_EQ(doubled[959 * 1280 + 1279], 15);

    std::vector<std::uint8_t> small;
    scalePicture(screen.data(), 400, 300, small);
    for (int y = 0; y < 300; ++y) {
        int blue = 0;
        for (int x = 0; x < 400; ++x) {
            blue += small[static_cast<std::size_t>(y * 400 + x)] == 1;
        }
        EXPECT_EQ(blue, 1) << "row " << y;
    }
    EXPECT_EQ(small[299 * 400 + 399], 15);
}

TEST(TerminalReplies, SayWhatTheTerminalShows) {
    struct Case {
        std::string replies;
        bool sixel, kitty;
        int cellWidth, cellHeight, pixelWidth, pixelHeight;
    };
    const std::vector<Case> cases = {
        {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false, false, 0, 0, 0, 0},
        {"\x1b[6;20;10t\x1b[4;500;800t\x1b[?63;1;2;4;6;9c", true, false, 10, 20, 800, 500},
        {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c", false, true, 0, 0, 0, 0},
        {"\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?1;2c", false, false, 0, 0, 0, 0},
        {"\x1b[?4;6c", false, false, 0, 0, 0, 0},  // a class of 4, not the sixel feature
        {"\x1b[6;20", false, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TerminalGeometry terminal;
        readTerminalReplies(c.replies, terminal);
        EXPECT_EQ(terminal.sixel, c.sixel) << c.replies.substr(1);
        EXPECT_EQ(terminal.kitty, c.kitty) << c.replies.substr(1);
        EXPECT_EQ(terminal.cellWidth, c.cellWidth);
        EXPECT_EQ(terminal.cellHeight, c.cellHeight);
        EXPECT_EQ(terminal.pixelWidth, c.pixelWidth);
        EXPECT_EQ(terminal.pixelHeight, c.pixelHeight);
    }
}

TEST(TerminalPicture, FitsTheTextAreaAboveItsLastRow) {
    struct Case {
        TerminalGeometry terminal;
        PictureFit fit;
    };
    const std::vector<Case> cases = {
        // Nothing known: 1:1 at the top left.
        {{80, 24, 0, 0, 0, 0, true, false}, {640, 480, 1, 1}},
        // xterm's 80 x 24 window of 480 x 312 pixels: smaller, aspect kept.
        {{80, 24, 480, 312, 0, 0, true, false}, {398, 299, 7, 1}},
        // 1:1 where twice does not fit, centred in whole cells.
        {{100, 40, 0, 0, 10, 20, true, false}, {640, 480, 19, 8}},
        // Twice on a large terminal.
        {{200, 60, 1600, 1200, 0, 0, true, false}, {1280, 960, 21, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitPicture(c.terminal), c.fit)
            << c.terminal.columns << "x" << c.terminal.rows << " " << c.terminal.pixelWidth;
    }
}

std::vector<std::uint8_t> fromBase64(std::string_view text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return bytes;
}

TEST(Kitty, SendsTheExactColoursInChunksWithoutReplies) {
    const int width = 64;
    const int height = 48;
    const std::vector<std::uint8_t> picture = pattern(width, height);
    std::string bytes;
    ASSERT_TRUE(encodeKitty(picture.data(), width, height, bytes));

    std::string payload;
    std::size_t at = 0;
    int chunks = 0;
    bool more = true;
    while (more) {
        ASSERT_EQ(bytes.compare(at, 3, "\x1b_G"), 0);
        const std::size_t end = bytes.find("\x1b\\", at);
        const std::string chunk = bytes.substr(at + 3, end - at - 3);
        const std::size_t semicolon = chunk.find(';');
        const std::string keys = chunk.substr(0, semicolon);
        if (chunks == 0) {
            EXPECT_NE(keys.find("a=T,f=24,o=z,q=2"), std::string::npos) << keys;
            EXPECT_NE(keys.find("s=64,v=48"), std::string::npos) << keys;
        }
        EXPECT_LE(chunk.size() - semicolon - 1, KittyChunkSize);
        more = keys.find("m=1") != std::string::npos;
        payload += chunk.substr(semicolon + 1);
        at = end + 2;
        ++chunks;
    }
    EXPECT_EQ(at, bytes.size());

    const std::vector<std::uint8_t> packed = fromBase64(payload);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
    uLongf size = static_cast<uLongf>(rgb.size());
    ASSERT_EQ(uncompress(rgb.data(), &size, packed.data(), static_cast<uLong>(packed.size())),
              Z_OK);
    ASSERT_EQ(size, rgb.size());
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const Rgb& colour = StandardPalette[picture[i]];
        ASSERT_EQ((Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), colour) << i;
    }
}

}  // namespace
}  // namespace quillmar
