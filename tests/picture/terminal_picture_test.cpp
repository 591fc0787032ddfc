/*
 * Checks the steps that turn a picture of palette numbers into bytes for a terminal: reading the
 * terminal's replies, choosing a size and place, scaling, and encoding as sixel or Kitty graphics.
 * The round-trip tests decode the encoder's output and compare it with the source picture, while
 * Kitty control keys are compared as text. Each step is tested apart, with no shared state;
 * replies and fitting run through tables of cases.
 */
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

// Three-pixel stripes of black alternate with changing colours, so an encoder meets short runs and
// black beside colour. At y = 0, x = 3, 4, 5 give 3, 4, 5 and x = 6 gives 0; one row down, x = 3
// gives 3 + 5 = 8.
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
    // A sixel band is six rows high: 480 is 80 whole bands, 13 leaves one row over, and 1 never
    // fills a band. The decoded height must not be rounded up to a band.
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
            // Sixel registers hold percentages; adding 127 rounds to the nearest one, so 170 gives
            // 17127 / 255 = 67, not 66.
            auto percent = [](int v) { return (v * 100 + 127) / 255; };
            // Every register must be defined, even those the picture doesn't use: the 5 by 1
            // picture holds only 0, 3 and 4.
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
    // A height of 480 is 80 bands, so this leaves about 37 bytes a band, palette included: too few
    // to spell out 640 black columns one by one.
    EXPECT_LT(bytes.size(), 3000u);
}

TEST(PictureScaler, WholeScalesRepeatAndSmallerPicturesKeepThinLines) {
    std::vector<std::uint8_t> screen(ScreenWidth * ScreenHeight, 0);
    for (int y = 0; y < ScreenHeight; ++y) {
        screen[static_cast<std::size_t>(y * ScreenWidth + 161)] = 1;  // a one-pixel column
    }
    screen[static_cast<std::size_t>(479 * ScreenWidth + 639)] = 15;

    std::vector<std::uint8_t> doubled;
    scalePicture(screen.data(), 480, 1280, 960, doubled);
    // At twice the size, source column x fills columns 2x and 2x + 1, so 161 lands on 322 and 323.
    EXPECT_EQ(doubled[5 * 1280 + 322], 1);
    EXPECT_EQ(doubled[5 * 1280 + 323], 1);
    EXPECT_EQ(doubled[5 * 1280 + 324], 0);
    EXPECT_EQ(doubled[959 * 1280 + 1279], 15);

    std::vector<std::uint8_t> small;
    scalePicture(screen.data(), 480, 400, 300, small);
    // Shrinking 640 columns to 400 by picking one source column for each output column would skip
    // 240 of them. The line must neither vanish nor widen to two pixels in any row.
    for (int y = 0; y < 300; ++y) {
        int blue = 0;
        for (int x = 0; x < 400; ++x) {
            blue += small[static_cast<std::size_t>(y * 400 + x)] == 1;
        }
        EXPECT_EQ(blue, 1) << "row " << y;
    }
    EXPECT_EQ(small[299 * 400 + 399], 15);

    // The top rows only, at a whole scale.
    std::vector<std::uint8_t> top;
    scalePicture(screen.data(), 120, 1280, 240, top);
    EXPECT_EQ(top.size(), 1280u * 240u);
    // Row 239 comes from source row 119, the last one passed in. The dot in source row 479 is
    // outside, so the corner stays 0.
    EXPECT_EQ(top[239 * 1280 + 322], 1);
    EXPECT_EQ(top[239 * 1280 + 1279], 0);
}

TEST(TerminalReplies, SayWhatTheTerminalShows) {
    struct Case {
        std::string replies;
        bool sixel, kitty;
        int cellWidth, cellHeight, pixelWidth, pixelHeight, largestWidth, largestHeight;
    };
    // Replies ending in t give the height first: 6;20;10t is a cell 20 high and 10 wide. The one
    // ending in S gives the width first. In a reply ending in c, the first number is the class,
    // and sixel needs a 4 after it. The last entry lacks its final letter and must set nothing.
    const std::vector<Case> cases = {
        {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false, false, 0, 0, 0, 0, 0, 0},
        {"\x1b[6;20;10t\x1b[4;500;800t\x1b[?2;0;1000;800S\x1b[?63;1;2;4;6;9c", true, false, 10, 20,
         800, 500, 1000, 800},
        {"\x1b[?2;3;0;0S\x1b[?63;4c", true, false, 0, 0, 0, 0, 0, 0},  // a failure status
        {"\x1b_Gi=31;OK\x1b\\\x1b[?62;c", false, true, 0, 0, 0, 0, 0, 0},
        {"\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?1;2c", false, false, 0, 0, 0, 0, 0, 0},
        {"\x1b[?4;6c", false, false, 0, 0, 0, 0, 0, 0},  // a class of 4, not the sixel feature
        // tmux's own reply, then the outer terminal's through the passthrough
        {"\x1b[?1;2c\x1b[?63;1;2;4;6c", true, false, 0, 0, 0, 0, 0, 0},
        {"\x1b[6;20", false, false, 0, 0, 0, 0, 0, 0},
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
        EXPECT_EQ(terminal.largestGraphicWidth, c.largestWidth);
        EXPECT_EQ(terminal.largestGraphicHeight, c.largestHeight);
    }
}

// A cell size or largest size of 0 means unknown. The sixel and kitty flags keep their defaults,
// since fitPicture gets the protocol as an argument.
TerminalGeometry terminalOf(int columns, int rows, int cellWidth, int cellHeight,
                            int largestWidth = 0, int largestHeight = 0) {
    TerminalGeometry terminal;
    terminal.columns = columns;
    terminal.rows = rows;
    terminal.cellWidth = cellWidth;
    terminal.cellHeight = cellHeight;
    terminal.largestGraphicWidth = largestWidth;
    terminal.largestGraphicHeight = largestHeight;
    return terminal;
}

TEST(TerminalPicture, FitsAboveTheLastRowWithinTheLargestImage) {
    struct Case {
        const char* name;
        TerminalGeometry terminal;
        bool sixel;
        PictureFit fit;  // width, height, source rows, column, row
    };
    // At 6x13, 80 columns give 480 pixels and the 23 rows above the last give 299, which holds 49
    // bands, or 294. At three quarters size that shows 392 source rows. At 10x20, 640 pixels take
    // 64 of 80 columns, leaving 8 on either side, so the picture starts at column 9, counted from
    // 1.
    const std::vector<Case> cases = {
        {"nothing known: the drawn part 1:1",
         terminalOf(80, 24, 0, 0),
         true,
         {640, 120, 120, 1, 1}},
        {"nothing known but a small largest image",
         terminalOf(80, 24, 0, 0, 320, 200),
         true,
         {320, 120, 240, 1, 1}},
        {"xterm 80x24 at 6x13: made smaller",
         terminalOf(80, 24, 6, 13),
         true,
         {480, 294, 392, 1, 1}},
        {"80x25 at 10x20: 1:1, centred", terminalOf(80, 25, 10, 20), true, {640, 480, 480, 9, 1}},
        {"80x24 at 10x20: the black rows below left out",
         terminalOf(80, 24, 10, 20),
         true,
         {640, 456, 456, 9, 1}},
        {"xterm's largest image by default",
         terminalOf(200, 60, 8, 20),
         true,
         {640, 480, 480, 61, 1}},
        {"a larger image allowed",
         terminalOf(200, 60, 8, 20, 2000, 2000),
         true,
         {1280, 960, 480, 21, 1}},
        {"kitty has no such limit", terminalOf(200, 60, 8, 20), false, {1280, 960, 480, 21, 1}},
        {"a large font, sixel", terminalOf(80, 25, 16, 38), true, {640, 480, 480, 21, 1}},
        {"a large font, kitty: twice, cut below",
         terminalOf(80, 25, 16, 38),
         false,
         {1280, 912, 456, 1, 1}},
        {"a small largest image",
         terminalOf(100, 40, 10, 20, 640, 300),
         true,
         {640, 300, 300, 19, 1}},
    };
    for (const Case& c : cases) {
        const PictureFit fit = fitPicture(c.terminal, c.sixel);
        EXPECT_EQ(fit, c.fit) << c.name << ": " << fit.width << "x" << fit.height << " of "
                              << fit.sourceRows << " at " << fit.column << "," << fit.row;
        // Whole bands, above the last row.
        const int bands = (fit.height + 5) / 6 * 6;
        // Rows can't be turned into pixels without a cell height. With one, the rounded height
        // must end above the last row: 294 against 299 at 6x13.
        if (const int cellHeight = c.terminal.cellHeight; cellHeight > 0) {
            EXPECT_LE((fit.row - 1) * cellHeight + bands, (c.terminal.rows - 1) * cellHeight)
                << c.name;
        }
        EXPECT_GE(fit.sourceRows, 118) << c.name << ": the drawn part is always shown";
    }
}

// Gathers six bits a character and takes off a byte once eight are there. For "TW", 19 * 64 + 22 =
// 1238 holds 12 bits, and 1238 >> 4 is 77, the letter M. Used bits stay in the buffer until the
// cast drops them.
std::vector<std::uint8_t> fromBase64(std::string_view text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        // Decoding ends at the first padding sign, so only the last chunk of a joined payload may
        // carry one.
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
    ASSERT_TRUE(encodeKitty(picture.data(), width, height, KittyImage::New, bytes));

    std::string payload;
    std::size_t at = 0;
    int chunks = 0;
    bool more = true;
    while (more) {
        // Each chunk must start exactly where the one before ended. If m=1 promised a chunk that
        // doesn't follow, this assertion also ends the loop.
        ASSERT_EQ(bytes.compare(at, 3, "\x1b_G"), 0);
        const std::size_t end = bytes.find("\x1b\\", at);
        const std::string chunk = bytes.substr(at + 3, end - at - 3);
        const std::size_t semicolon = chunk.find(';');
        const std::string keys = chunk.substr(0, semicolon);
        if (chunks == 0) {
            EXPECT_NE(keys.find("a=T,C=1,p=1,f=24,o=z,q=2,i=1"), std::string::npos) << keys;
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
    // Holds the room available going in and the length produced coming out; both must be 64 * 48 *
    // 3 = 9216.
    uLongf size = static_cast<uLongf>(rgb.size());
    ASSERT_EQ(uncompress(rgb.data(), &size, packed.data(), static_cast<uLong>(packed.size())),
              Z_OK);
    ASSERT_EQ(size, rgb.size());
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const Rgb& colour = StandardPalette[picture[i]];
        ASSERT_EQ((Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), colour) << i;
    }
}

// A frame after the first edits the image that stands, under the same id, deleting nothing.
TEST(Kitty, ReplacesThePictureInPlace) {
    const std::vector<std::uint8_t> picture = pattern(64, 48);
    std::string bytes;
    ASSERT_TRUE(encodeKitty(picture.data(), 64, 48, KittyImage::Replace, bytes));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(bytes.rfind("\x1b_Ga=f,r=1,X=1,f=24,o=z,q=2,i=1,s=64,v=48,", 0), 0u)
        << bytes.substr(1, 60);
    EXPECT_EQ(bytes.find("a=d"), std::string::npos);
    EXPECT_TRUE(bytes.ends_with("\x1b_Ga=p,C=1,p=1,q=2,i=1\x1b\\")) << "placed again, to be shown";
    EXPECT_EQ(bytes.find("a=T"), std::string::npos);
}

}  // namespace
}  // namespace quillmar
