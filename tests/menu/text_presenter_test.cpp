/*
 * Drives a TextPresenter on a console whose output goes into a pipe, and reads the results back
 * from the console's own screen model. Each case selects text mode, builds a fresh presenter and
 * reports positions or stages to it. Dots are checked either as text in row 1 or by the cursor
 * column, which stands one past the last dot when no stage line precedes them. The pipe is drained
 * between cases while the model is what gets compared.
 */
#include "menu/text_presenter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "terminal/console.h"
#include "tests/support/pipe_console.h"
#include "tests/support/screen_rows.h"

namespace quillmar {
namespace {

// The console writes into its screen model; the terminal side is a pipe nobody reads much of.
class TextPresenterTest : public ::testing::Test {
  protected:
    std::string row(int r) const { return test::rowText(console.textScreen(), r); }

    // A pipe holds a limited amount, so the output is taken out after each run of reports; a full
    // pipe could block the console's next write.
    void drainOutput() const { over.drain(); }

    test::PipeConsole over;
    // Refers into the member above, which must therefore stay declared first so that it is
    // constructed before this line.
    Console& console = over.console();
};

// The step between dots is a tenth of the total, rounded down, and the count stops at ten. For 25
// the step is 2, so dots come at 2, 4 and so on to 20, and the last five bytes add none. For 10
// the step is 1, but reports start at 2, which leaves nine.
TEST_F(TextPresenterTest, DotsFollowTheTable) {
    struct DotCase {
        std::int32_t total;
        int dots;
    };
    // Totals 2 to 9 have no tenth; they get a dot for every byte after the first.
    const DotCase cases[] = {{0, 0},   {1, 0},   {2, 1},   {9, 8},    {10, 9},   {11, 10},
                             {19, 10}, {20, 10}, {25, 10}, {100, 10}, {1009, 10}};
    for (const auto& c : cases) {
        // Every case expects its line in row 1, so this has to bring back an empty screen with the
        // cursor at the top.
        console.selectTextMode();
        TextPresenter p(console);
        p.stageTransform(Direction::Encrypt);
        p.beginProgress(c.total);
        // Totals 0 and 1 never enter the loop: they check that a transform without a single report
        // shows a bare stage line.
        for (std::int32_t position = 2; position <= c.total; ++position) {
            p.advanceTo(position);
        }
        p.endTransform();
        drainOutput();
        EXPECT_EQ(row(1), "Encrypting file." + std::string(static_cast<std::size_t>(c.dots), '.'))
            << "total " << c.total;
        // Ending the transform must finish the line, so that the next stage starts at the left of
        // row 2.
        EXPECT_EQ(console.textScreen().cursorRow, 2);
        EXPECT_EQ(console.textScreen().cursorColumn, 1);
    }
}

TEST_F(TextPresenterTest, DotsAppearAtTheirPositions) {
    struct PositionCase {
        std::int32_t total;
        std::vector<std::int32_t> positions;
    };
    // With 1009 the step is 100 and the tenth dot falls at 1000, not at the end. With 11 the step
    // is 1, so the first report, at 2, gives the first dot and position 11 the tenth.
    const PositionCase cases[] = {{20, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
                                  {1009, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
                                  {11, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
    for (const auto& c : cases) {
        console.selectTextMode();
        TextPresenter p(console);
        p.beginProgress(c.total);
        std::vector<std::int32_t> seen;
        for (std::int32_t position = 2; position <= c.total; ++position) {
            const int before = console.textScreen().cursorColumn;
            p.advanceTo(position);
            // A dot moves the cursor one column, so a changed column marks the position that drew
            // it.
            if (console.textScreen().cursorColumn != before) {
                seen.push_back(position);
            }
        }
        drainOutput();
        EXPECT_EQ(seen, c.positions) << "total " << c.total;
    }
}

// The operation reports once per block; the dots are those of one report per byte.
TEST_F(TextPresenterTest, BlockReportsShowTheDotsOfByteReports) {
    for (const std::int64_t total : {std::int64_t{19}, std::int64_t{1009}, std::int64_t{70001}}) {
        console.selectTextMode();
        TextPresenter byByte(console);
        byByte.beginProgress(total);
        // Indexed by position, hence one entry more than the total. Entries 0 and 1 keep column 1,
        // the place of the cursor before any dot.
        std::vector<int> columnAfter(static_cast<std::size_t>(total) + 1, 1);
        for (std::int64_t position = 2; position <= total; ++position) {
            byByte.advanceTo(position);
            columnAfter[static_cast<std::size_t>(position)] = console.textScreen().cursorColumn;
        }
        drainOutput();
        // A block of 4096 passes the end of the two shorter totals, so one report must draw all
        // ten dots at once; 70001 takes several such blocks.
        for (const std::int64_t block : {std::int64_t{7}, std::int64_t{4096}}) {
            console.selectTextMode();
            TextPresenter p(console);
            p.beginProgress(total);
            for (std::int64_t position = 1; position < total;) {
                // Capped at the total, so the last, shorter block is reported exactly at the end
                // and the loop then stops.
                position = std::min(total, position + block);
                p.advanceTo(position);
                EXPECT_EQ(console.textScreen().cursorColumn,
                          columnAfter[static_cast<std::size_t>(position)])
                    << total << "/" << block << " at " << position;
            }
            drainOutput();
        }
    }
}

// Beyond 2 GiB the dots keep their proportions: the n-th dot at n tenths.
TEST_F(TextPresenterTest, TotalsBeyondThirtyTwoBits) {
    const std::int64_t total = 5000000007;
    console.selectTextMode();
    TextPresenter p(console);
    p.beginProgress(total);
    for (int n = 1; n <= 10; ++n) {
        // The step is 500000000. One byte before the n-th tenth there are n - 1 dots and the
        // cursor is in column n; the next byte adds the dot.
        p.advanceTo(n * (total / 10) - 1);
        EXPECT_EQ(console.textScreen().cursorColumn, n);
        p.advanceTo(n * (total / 10));
        EXPECT_EQ(console.textScreen().cursorColumn, n + 1);
    }
    // The seven bytes left over after ten steps must not bring an eleventh dot.
    p.advanceTo(total);
    EXPECT_EQ(console.textScreen().cursorColumn, 11);
    drainOutput();
}

TEST_F(TextPresenterTest, StageLinesForBothDirections) {
    for (const auto direction : {Direction::Encrypt, Direction::Decrypt}) {
        console.selectTextMode();
        TextPresenter p(console);
        p.open();
        p.stageInitializingKey();
        p.stageGeneratingKey();
        p.stageHeader(direction);
        p.stageTransform(direction);
        // A total of 1 draws no dots, so row 4 can be compared with the bare stage text.
        p.beginProgress(1);
        p.endTransform();
        p.stageFinished();
        p.close();
        drainOutput();
        const bool enc = direction == Direction::Encrypt;
        EXPECT_EQ(row(1), "Initializing key.");
        EXPECT_EQ(row(2), "Generating key.");
        EXPECT_EQ(row(3), enc ? "Creating header." : "Reading header.");
        EXPECT_EQ(row(4), enc ? "Encrypting file." : "Decrypting file.");
        EXPECT_EQ(row(5), "Finished.");
    }
}

}  // namespace
}  // namespace quillmar
