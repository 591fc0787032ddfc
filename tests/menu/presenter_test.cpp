/*
 * Drives a GraphicsPresenter through the stages of an operation and checks the picture pixel by
 * pixel, along with the frames, starts and stops counted by a recording test display. The fixture
 * opens the presenter before each test, and runOperation calls its methods in the order of a full
 * run: key bytes, key generations, header, file progress, finish. Pixels are read from the
 * presenter's surface as colour numbers, where 0 is the black background, 1 the bars and 15 the
 * text, frames and live cells. Some tests compare the whole picture with one drawn separately,
 * from the scene or by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/key_automaton.h"
#include "menu/graphics_presenter.h"
#include "picture/scene_rendering.h"
#include "tests/support/test_display.h"

namespace quillmar {
namespace {

struct Box {
    int left, top, right, bottom;  // inclusive
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Each character takes 8 by 8 pixels and the corners are inclusive: the nine characters of
// "Finished." at 10, 110 cover x 10 to 81 and y 110 to 117.
Box textBox(int x, int y, std::string_view text) {
    return {x, y, x + 8 * static_cast<int>(text.size()) - 1, y + 7};
}

class PresenterTest : public ::testing::Test {
  protected:
    // Tests with several cases call this again to begin a new picture; their pixel checks rely on
    // nothing of the previous case being left.
    void SetUp() override { presenter.open(); }

    std::uint8_t at(int x, int y) const { return presenter.surface.pixel(x, y); }

    // How many of the columns x = 161..288 between the rows are blue, checking they are the
    // leftmost ones and fill their rows.
    int barColumns(int top) const {
        // The 128 columns lie just inside a frame that runs from x = 160 to 289. The first row
        // inside it decides whether a column counts as blue, and the other rows must agree; three
        // lit columns have to be 161, 162 and 163.
        int columns = 0;
        for (int x = 161; x <= 288; ++x) {
            const bool blue = at(x, top + 1) == 1;
            for (int y = top + 1; y <= top + 14; ++y) {
                EXPECT_EQ(at(x, y), blue ? 1 : 0) << x << "," << y;
            }
            if (blue) {
                EXPECT_EQ(columns, x - 161) << "gap before column " << x;
                ++columns;
            }
        }
        return columns;
    }

    // Looks at the four edges only, so a frame passes whatever is drawn inside it.
    bool isFrame(Box box) const {
        for (int x = box.left; x <= box.right; ++x) {
            if (at(x, box.top) != 15 || at(x, box.bottom) != 15) {
                return false;
            }
        }
        for (int y = box.top; y <= box.bottom; ++y) {
            if (at(box.left, y) != 15 || at(box.right, y) != 15) {
                return false;
            }
        }
        return true;
    }

    bool anyLit(Box box) const {
        for (int y = box.top; y <= box.bottom; ++y) {
            for (int x = box.left; x <= box.right; ++x) {
                if (at(x, y) != 0) {
                    return true;
                }
            }
        }
        return false;
    }

    // The whole operation as the encryption runs it, with this password and payload size.
    void runOperation(Direction direction, std::int32_t total) {
        KeyBlock key;
        presenter.stageInitializingKey();
        const std::string password = "quill";
        RandomSource random;
        initialiseKey(
            key, std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
            random, [this](int index) { presenter.keyByteDone(index); });
        presenter.stageGeneratingKey();
        // The automaton is a fixture member and keeps its grid, so a second run in the same test
        // would otherwise start with what the first one left.
        automaton = KeyAutomaton{};
        automaton.evolveKey(key, presenter);
        presenter.stageHeader(direction);
        presenter.stageTransform(direction);
        presenter.beginProgress(total);
        // Positions count from 1 and the first is not reported, so a total of 1 makes no call at
        // all.
        for (std::int32_t position = 2; position <= total; ++position) {
            presenter.advanceTo(position);
        }
        presenter.endTransform();
        presenter.stageFinished();
    }

    // Members are built in this order, and the presenter's initializer uses both the console and
    // the record, so it must stay below them.
    test::QuietConsole quiet;
    std::shared_ptr<test::DisplayRecord> record = std::make_shared<test::DisplayRecord>();
    GraphicsPresenter presenter{quiet.console(), test::testDisplay(record)};
    KeyAutomaton automaton;
};

TEST_F(PresenterTest, AFinishedOperationShowsTheWholeLayoutAndNothingElse) {
    runOperation(Direction::Encrypt, 1000);

    EXPECT_EQ(barColumns(5), 128);
    EXPECT_EQ(barColumns(25), 128);
    EXPECT_EQ(barColumns(65), 128);
    EXPECT_TRUE(isFrame({160, 5, 289, 20}));
    EXPECT_TRUE(isFrame({160, 25, 289, 40}));
    EXPECT_TRUE(isFrame({160, 65, 289, 80}));
    EXPECT_TRUE(isFrame({400, 30, 465, 95}));
    EXPECT_TRUE(isFrame({500, 30, 565, 95}));

    const std::vector<Box> texts = {
        textBox(10, 10, "Initializing key."), textBox(10, 30, "Generating key."),
        textBox(10, 50, "Creating header."),  textBox(10, 70, "Encrypting file."),
        textBox(10, 110, "Finished."),
    };
    for (const Box& box : texts) {
        EXPECT_TRUE(anyLit(box));
    }
    const std::vector<Box> elements = {{160, 5, 289, 20},
                                       {160, 25, 289, 40},
                                       {160, 65, 289, 80},
                                       {400, 30, 465, 95},
                                       {500, 30, 565, 95}};
    // The reverse check: each pixel that is not black must belong to a known element, and within a
    // text box it must be white. The assertion is fatal, so one stray shape does not produce a
    // message for each of its pixels.
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            const std::uint8_t colour = at(x, y);
            if (colour == 0) {
                continue;
            }
            bool inside = false;
            for (const Box& box : texts) {
                inside = inside || (box.contains(x, y) && colour == 15);
            }
            for (const Box& box : elements) {
                inside = inside || box.contains(x, y);
            }
            ASSERT_TRUE(inside) << "colour " << int(colour) << " at " << x << "," << y;
        }
    }
}

// The scene holds all that is on the screen: drawn from it alone at the screen's size, the
// picture is the presenter's, pixel for pixel, partway and at the end.
TEST_F(PresenterTest, TheSceneDrawsThePresentersPicture) {
    // Compares one byte per pixel over the size of the freshly rendered picture, so a shape that
    // reached the pixels but not the scene, or the other way round, makes it false.
    auto sameAsDrawn = [this] {
        std::vector<std::uint8_t> fromScene;
        renderScene(presenter.surface.scene, ScreenWidth, ScreenHeight, fromScene);
        return std::memcmp(fromScene.data(), presenter.surface.pixels.get(), fromScene.size()) == 0;
    };
    presenter.stageInitializingKey();
    presenter.keyByteDone(0);
    presenter.keyByteDone(1);
    EXPECT_TRUE(sameAsDrawn()) << "two key bytes";
    presenter.stageTransform(Direction::Decrypt);
    presenter.beginProgress(1000);
    for (std::int32_t position = 2; position <= 500; ++position) {
        presenter.advanceTo(position);
    }
    EXPECT_TRUE(sameAsDrawn()) << "half the file";

    SetUp();
    runOperation(Direction::Encrypt, 300);
    EXPECT_TRUE(sameAsDrawn()) << "finished";
}

TEST_F(PresenterTest, DecryptionNamesItsOwnStages) {
    presenter.stageHeader(Direction::Decrypt);
    presenter.stageTransform(Direction::Decrypt);
    // The expected picture is drawn by hand on a second surface. Comparing every pixel also proves
    // that these two stages draw nothing beyond their texts and the empty frame of the file bar.
    GraphicsSurface expected(quiet.console(), test::testDisplay());
    ASSERT_EQ(enterGraphicsMode(expected), 0);
    drawText(expected, 10, 50, "Reading header.");
    drawText(expected, 10, 70, "Decrypting file.");
    drawRectangle(expected, 160, 65, 289, 80);
    EXPECT_EQ(0, std::memcmp(expected.pixels.get(), presenter.surface.pixels.get(),
                             ScreenWidth * ScreenHeight));
}

TEST_F(PresenterTest, FileBarFollowsThePosition) {
    struct Case {
        std::int32_t total;
        std::vector<std::pair<std::int32_t, int>> columnsAfter;  // position, columns lit
    };
    // From 128 bytes up, a column is lit at each multiple of total / 128, rounded down: 1000 gives
    // 7, so position 7 lights the first and 896 the last. With a step of 1, position 2 is the
    // first one reported, so a total of 128 ends at 127 columns. Shorter files use position * 128
    // / total: position 3 of 50 gives 384 / 50 = 7.
    const std::vector<Case> cases = {
        {1, {{1, 0}}},
        {128, {{2, 1}, {3, 2}, {127, 126}, {128, 127}}},
        {129, {{2, 1}, {100, 99}, {129, 128}}},
        {255, {{129, 128}, {255, 128}}},
        {1000, {{6, 0}, {7, 1}, {13, 1}, {14, 2}, {895, 127}, {896, 128}, {1000, 128}}},
        {50, {{2, 5}, {3, 7}, {25, 64}, {49, 125}, {50, 128}}},
        {2, {{2, 128}}},
        {127, {{2, 2}, {126, 126}, {127, 128}}},
    };
    for (const Case& c : cases) {
        SetUp();
        presenter.stageTransform(Direction::Encrypt);
        presenter.beginProgress(c.total);
        // Runs on across the entries of a case, so each position is reported once and in rising
        // order, as in a real run; the entries must be sorted by position.
        std::int32_t position = 2;
        for (const auto& [until, columns] : c.columnsAfter) {
            for (; position <= until; ++position) {
                presenter.advanceTo(position);
            }
            EXPECT_EQ(barColumns(65), columns) << "total " << c.total << " at " << until;
        }
    }
}

TEST_F(PresenterTest, CellCornersInBothViews) {
    struct Case {
        int x, y;
        Box initial, evolving;
    };
    // A cell is 2 by 2 pixels, with its left edge at 401 + 2 * (x - 1) and its top at 31 + 2 * (y
    // - 1); the evolving view lies 100 pixels further right. Cell 1, 32 therefore starts at 401,
    // 93.
    const std::vector<Case> cases = {
        {1, 32, {401, 93, 402, 94}, {501, 93, 502, 94}},
        {32, 1, {463, 31, 464, 32}, {563, 31, 564, 32}},
    };
    for (const Case& c : cases) {
        SetUp();
        CellGrid grid;
        grid.at(c.x, c.y) = 1;
        grid.at(0, c.y) = 1;  // the border ring is never drawn
        grid.at(c.x, 33) = 1;
        // Fills both views at once, without their frames, so just the two cell boxes may be lit.
        presenter.initialGrid(grid);
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                const bool inCell = c.initial.contains(x, y) || c.evolving.contains(x, y);
                ASSERT_EQ(at(x, y), inCell ? 15 : 0) << x << "," << y;
            }
        }
        // An empty grid must clear the cell in the evolving view, while the initial view keeps the
        // grid it was first given.
        presenter.beforeGeneration(0, CellGrid{});
        EXPECT_FALSE(anyLit(c.evolving));
        EXPECT_TRUE(anyLit(c.initial));
        presenter.beforeGeneration(1, grid);
        EXPECT_EQ(at(c.evolving.left, c.evolving.top), 15);
        EXPECT_EQ(at(c.evolving.right, c.evolving.bottom), 15);
    }
}

TEST_F(PresenterTest, EvolvingViewEndsOnTheGridBeforeTheLastGeneration) {
    // The evolving view is painted from the grid a generation is about to read, so the result of
    // the last generation never appears there. The file part does not matter here, hence a total
    // of 1.
    runOperation(Direction::Encrypt, 1);
    // Run the same key again, keeping the grid each generation reads.
    KeyAutomaton replay;
    KeyBlock key;
    RandomSource random;
    const std::string password = "quill";
    initialiseKey(
        key, std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
        random);
    // Takes the presenter's place as the observer of evolveKey. Each call overwrites lastRead with
    // a copy, so after the run it holds the grid that the last generation read.
    struct Keeper {
        CellGrid lastRead;
        CellGrid first;
        void initialGrid(const CellGrid& grid) { first = grid; }
        void beforeGeneration(int, const CellGrid& grid) { lastRead = grid; }
        void afterGeneration(int) {}
    } keeper;
    replay = KeyAutomaton{};
    replay.evolveKey(key, keeper);
    bool lastGenerationChangedSomething = false;
    for (int x = 1; x <= 32; ++x) {
        for (int y = 1; y <= 32; ++y) {
            lastGenerationChangedSomething |= keeper.lastRead.at(x, y) != replay.current.at(x, y);
        }
    }
    // If the last generation had changed nothing, the grids before and after it would be equal and
    // the pixel checks below could not tell which of them was drawn.
    ASSERT_TRUE(lastGenerationChangedSomething);

    for (int x = 1; x <= 32; ++x) {
        for (int y = 1; y <= 32; ++y) {
            // Cells hold 0 or 1, which gives black or white. The next two checks look at the top
            // left and bottom right pixels of the cell.
            const int colour = 15 * keeper.lastRead.at(x, y);
            ASSERT_EQ(at(501 + 2 * (x - 1), 31 + 2 * (y - 1)), colour) << x << "," << y;
            ASSERT_EQ(at(502 + 2 * (x - 1), 32 + 2 * (y - 1)), colour) << x << "," << y;
            ASSERT_EQ(at(401 + 2 * (x - 1), 31 + 2 * (y - 1)), 15 * keeper.first.at(x, y));
        }
    }
}

TEST_F(PresenterTest, EveryGenerationIsAFrameAndTheFinishedPictureIsShown) {
    const int before = record->frames;
    for (int g = 0; g < 3; ++g) {
        presenter.beforeGeneration(g, CellGrid{});
        EXPECT_EQ(record->frames, before + g + 1);
    }
    // The finished picture adds one more frame to the three generations.
    presenter.stageFinished();
    EXPECT_EQ(record->frames, before + 4);
}

// A failure takes the picture down at once; what was drawn since the last frame is shown first.
TEST_F(PresenterTest, TheLastDrawnStateIsShownBeforeThePictureGoes) {
    presenter.beforeGeneration(0, CellGrid{});
    const int before = record->frames;
    presenter.stageHeader(Direction::Decrypt);  // too soon for a frame of its own
    EXPECT_EQ(record->frames, before);
    // Must first show the header text that is still waiting for a frame, and only then stop the
    // display: one more frame, one stop.
    leaveGraphicsMode(presenter.surface);
    EXPECT_EQ(record->frames, before + 1);
    EXPECT_EQ(record->stops, 1);

    presenter.open();
    presenter.stageFinished();
    // stageFinished has just shown everything, so close has nothing pending and must not add a
    // frame.
    const int shown = record->frames;
    presenter.close();
    EXPECT_EQ(record->frames, shown) << "nothing new to show";
    EXPECT_EQ(record->starts, 2) << "one display for the run, started by each operation";
}

TEST_F(PresenterTest, TheNextOperationStartsFromBlack) {
    runOperation(Direction::Encrypt, 300);
    presenter.close();
    // Closing gives up the pixel buffer, so the picture has to be read before close; the next open
    // provides a new, black one.
    EXPECT_EQ(presenter.surface.pixels, nullptr);
    presenter.open();
    EXPECT_FALSE(anyLit({0, 0, 639, 479}));
}

}  // namespace
}  // namespace quillmar
