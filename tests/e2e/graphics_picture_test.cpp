// The picture the program sends a sixel terminal, read back pixel by pixel.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/sixel_decoder.h"

namespace quillmar::e2e {
namespace {

using test::randomBytes;
using test::writeFile;

class SixelPictureTest : public QuillmarTest {
  protected:
    // The colour of picture pixel (x, y), whatever whole scale the picture was sent at.
    SixelPercent colourAt(int x, int y) const {
        const int scale = picture.width / 640;
        const std::uint8_t reg = picture.at(x * scale, y * scale);
        return reg == Unpainted ? SixelPercent{-1, -1, -1} : picture.registers[reg];
    }
    bool isBlue(int x, int y) const {
        const auto c = colourAt(x, y);
        return c.red == 0 && c.green == 0 && c.blue > 0;
    }
    bool isWhite(int x, int y) const { return colourAt(x, y) == SixelPercent{100, 100, 100}; }
    bool isBlack(int x, int y) const { return colourAt(x, y) == SixelPercent{0, 0, 0}; }

    SixelImage picture;
};

TEST_F(SixelPictureTest, TheLastPictureShowsTheFinishedLayout) {
    writeFile(file("plain.bin"), randomBytes(3000, 9));
    TerminalOptions options;
    options.sixel = true;
    options.pixelWidth = 800;
    options.pixelHeight = 500;
    restartTerminal(options);
    startProgram({});
    runDialog(MenuItem::Encrypt, {"plain.bin", "sealed.qm", "pixels", "pixels"});
    ASSERT_TRUE(waitForMenu(60s));
    quit();

    const auto images = terminal.sixelImages();
    ASSERT_GE(images.size(), 128u) << "each generation is a frame of its own";
    ASSERT_TRUE(decodeSixel("\x1bP" + images.back() + "\x1b\\", picture));
    ASSERT_GE(picture.width, 640);
    ASSERT_GE(picture.height, 480);

    // The three bars end full: 128 columns, x 161 to 288, inside white frames.
    for (int x = 161; x <= 288; ++x) {
        EXPECT_TRUE(isBlue(x, 12)) << "key bar at x " << x;
        EXPECT_TRUE(isBlue(x, 32)) << "generation bar at x " << x;
        EXPECT_TRUE(isBlue(x, 72)) << "file bar at x " << x;
    }
    for (const int top : {5, 25, 65}) {
        EXPECT_TRUE(isWhite(160, top) && isWhite(289, top) && isWhite(160, top + 15) &&
                    isWhite(289, top + 15))
            << "bar frame at y " << top;
    }
    EXPECT_TRUE(isWhite(400, 30) && isWhite(465, 95)) << "initial view frame";
    EXPECT_TRUE(isWhite(500, 30) && isWhite(565, 95)) << "evolving view frame";

    // "Finished." stands in its box at (10, 110), and nothing is drawn far from the layout.
    bool inkInFinished = false;
    for (int y = 110; y < 118; ++y) {
        for (int x = 10; x < 10 + 8 * 9; ++x) {
            inkInFinished = inkInFinished || isWhite(x, y);
        }
    }
    EXPECT_TRUE(inkInFinished);
    for (const auto& [x, y] : {std::pair{600, 400}, std::pair{10, 200}, std::pair{300, 300}}) {
        EXPECT_TRUE(isBlack(x, y)) << x << "," << y;
    }
}

}  // namespace
}  // namespace quillmar::e2e
