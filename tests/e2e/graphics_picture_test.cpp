// The picture the program sends a sixel terminal, read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/quillmar_session.h"
#include "tests/support/sixel_decoder.h"

namespace quillmar::test {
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

    // An 80x25 sixel terminal of 10x20-pixel cells, the program started in graphics mode.
    void startOnASixelTerminal() {
        TerminalOptions options;
        options.sixel = true;
        options.pixelWidth = 800;
        options.pixelHeight = 500;
        restartTerminal(options);
        startProgram({});
    }

    SixelImage picture;
};

TEST_F(SixelPictureTest, TheLastPictureShowsTheFinishedLayout) {
    writeFile(file("plain.bin"), randomBytes(3000, 9));
    startOnASixelTerminal();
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

// Sixel terminals as xterm is at 80 x 24 and 80 x 25, with and without telling its largest
// image: the picture never scrolls the terminal, fits what it can show, and starts on black.
struct SixelTerminal {
    const char* name;
    int rows;
    int pixelWidth, pixelHeight;
    int largestWidth, largestHeight;  // 0: no answer, and 1000 x 1000 holds
};
void PrintTo(const SixelTerminal& t, std::ostream* out) {
    *out << t.name;
}

class SixelTerminalTest : public SixelPictureTest,
                          public ::testing::WithParamInterface<SixelTerminal> {};

TEST_P(SixelTerminalTest, ThePictureStaysAboveTheLastRowWithinTheLargestImage) {
    const SixelTerminal& t = GetParam();
    writeFile(file("plain.bin"), randomBytes(2000, 3));
    TerminalOptions options;
    options.sixel = true;
    options.pixelWidth = t.pixelWidth;
    options.pixelHeight = t.pixelHeight / t.rows * 25;
    options.largestGraphicWidth = t.largestWidth;
    options.largestGraphicHeight = t.largestHeight;
    restartTerminal(options);
    startProgram({});
    runDialogAtRows(MenuItem::Encrypt, {"plain.bin", "sealed.qm", "pixels", "pixels"}, t.rows);
    // Shrinking the window may push a row of the dialog into the scrollback; from then on
    // nothing may scroll.
    const int scrollsBefore = terminal.scrolls();
    ASSERT_TRUE(terminal.waitForScreen([&] { return !terminal.sixelImages().empty(); },
                                       "the first picture", 10s));
    // The whole terminal is black while the picture is up, not only the picture.
    for (const auto& [column, row] : {std::pair{1, 1}, std::pair{80, 1}, std::pair{80, t.rows}}) {
        EXPECT_EQ(terminal.background(column, row), TerminalBlack) << column << "," << row;
    }
    enlargeWhenAsked();
    ASSERT_TRUE(waitForMenu(60s));
    quit();

    EXPECT_EQ(terminal.scrolls() - scrollsBefore, 0);
    const std::string& raw = terminal.rawOutput();
    const auto images = terminal.sixelImages();
    ASSERT_FALSE(images.empty()) << "no sixel image in the output";
    // The first picture, not the question for the cursor shape at the start.
    const std::size_t first = raw.find("\x1bP" + images.front());
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(raw.find('\n', first), std::string::npos) << "a line feed while the picture is up";
    EXPECT_LT(raw.rfind("\x1b[0;40m", first), first) << "the terminal erased in black first";

    const int largestWidth = t.largestWidth > 0 ? t.largestWidth : 1000;
    const int largestHeight = t.largestHeight > 0 ? t.largestHeight : 1000;
    const int cellHeight = t.pixelHeight / t.rows;
    ASSERT_TRUE(decodeSixel("\x1bP" + images.front() + "\x1b\\", picture));
    int white = 0;
    for (const std::uint8_t reg : picture.pixels) {
        ASSERT_NE(reg, Unpainted) << "every pixel painted";
        white += picture.registers[reg] == SixelPercent{100, 100, 100};
    }
    EXPECT_LT(white, static_cast<int>(picture.pixels.size()) / 50) << "the first frame is black";
    for (const std::string& image : images) {
        SixelImage each;
        ASSERT_TRUE(decodeSixel("\x1bP" + image + "\x1b\\", each));
        EXPECT_LE(each.width, std::min(largestWidth, t.pixelWidth));
        EXPECT_LE(each.height, std::min(largestHeight, (t.rows - 1) * cellHeight));
        EXPECT_GE(each.height * 640, 118 * each.width) << "the drawn part is shown";
    }
}

INSTANTIATE_TEST_SUITE_P(Xterm, SixelTerminalTest,
                         ::testing::Values(SixelTerminal{"Rows24SmallFont", 24, 480, 312, 0, 0},
                                           SixelTerminal{"Rows24", 24, 800, 480, 0, 0},
                                           SixelTerminal{"Rows24Told", 24, 800, 480, 800, 400},
                                           SixelTerminal{"Rows25", 25, 800, 500, 0, 0},
                                           SixelTerminal{"Rows25Told", 25, 800, 500, 1000, 1000},
                                           SixelTerminal{"Rows25LargeFont", 25, 1600, 1000, 0, 0}),
                         CaseName{});

// A failure replaces the picture at once; what was drawn last is shown before it goes.
TEST_F(SixelPictureTest, AWrongMagicShowsReadingHeaderBeforeTheMessage) {
    writeFile(file("bad.qm"), randomBytes(500, 4));
    startOnASixelTerminal();
    runDialog(MenuItem::Decrypt, {"bad.qm", "out.bin", "pixels", "pixels"});
    ASSERT_TRUE(terminal.waitForScreen(
        [&] { return screenContains("ERROR:NOT A VALID QUILLMAR FILE"); }, "the message", 30s));
    expectExit(1);

    const auto images = terminal.sixelImages();
    ASSERT_FALSE(images.empty()) << "no sixel image in the output";
    ASSERT_TRUE(decodeSixel("\x1bP" + images.back() + "\x1b\\", picture));
    for (int x = 161; x <= 288; ++x) {
        ASSERT_TRUE(isBlue(x, 12) && isBlue(x, 32)) << "key and generation bars full at " << x;
    }
    bool header = false;
    for (int y = 50; y < 58; ++y) {
        for (int x = 10; x < 10 + 8 * 15; ++x) {
            header = header || isWhite(x, y);
        }
    }
    EXPECT_TRUE(header) << "\"Reading header.\"";
}

}  // namespace
}  // namespace quillmar::test

namespace quillmar::test {
namespace {

// The window on SDL's invisible driver: the terminal keeps the text screen, and the program
// comes back to the menu and ends cleanly.
TEST_F(QuillmarTest, AnOperationInTheWindowLeavesTheTerminalAlone) {
    writeFile(file("plain.bin"), test::randomBytes(1000, 6));
    TerminalOptions options;
    options.sixel = true;  // the window named by SDL_VIDEODRIVER comes first
    options.environment["SDL_VIDEODRIVER"] = "offscreen";
    // SDL's video libraries keep memory they never free; under AddressSanitizer the program's
    // own leaks are looked for by the other cases.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0";
    restartTerminal(options);
    startProgram({});
    runDialog(MenuItem::Encrypt, {"plain.bin", "sealed.qm", "window", "window"});
    ASSERT_TRUE(waitForMenu(30s));
    EXPECT_TRUE(terminal.sixelImages().empty());
    EXPECT_EQ(terminal.scrolls(), 0);
    EXPECT_EQ(std::filesystem::file_size(file("sealed.qm")), 1006u);
    quit();
}

}  // namespace
}  // namespace quillmar::test
