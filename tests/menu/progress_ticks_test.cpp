// The block-wise tick count against the per-byte rule it stands for.
#include "menu/progress_ticks.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

// The rule as stated per byte: one call per position, the count growing by one while it lags
// behind position div step (a step of 0 counts each byte).
struct PerByteRule {
    std::int64_t step;
    std::int64_t count = 0;
    void advance(std::int64_t position) {
        if (count < (step > 0 ? position / step : position)) {
            ++count;
        }
    }
};

TEST(ProgressTicks, BlockCountsEqualThePerByteRuleForEveryTotalAndTickNumber) {
    for (const std::int64_t ticks : {10, 128}) {
        for (std::int64_t total = 0; total <= 3000; ++total) {
            const std::int64_t step = total / ticks;
            PerByteRule rule{step};
            for (std::int64_t position = 2; position <= total; ++position) {
                rule.advance(position);
                ASSERT_EQ(ticksAt(step, position), rule.count)
                    << "ticks " << ticks << " total " << total << " position " << position;
            }
        }
    }
}

TEST(ProgressTicks, SixtyFourBitTotalsTickInTheSameProportions) {
    for (const std::int64_t total :
         {std::int64_t{2147483647}, std::int64_t{5000000007}, std::int64_t{1} << 62}) {
        for (const std::int64_t ticks : {10, 128}) {
            const std::int64_t step = total / ticks;
            for (std::int64_t k = 1; k <= ticks; ++k) {
                EXPECT_EQ(ticksAt(step, k * step), k) << total;
                EXPECT_EQ(ticksAt(step, k * step - 1), k - 1) << total;
            }
            EXPECT_GE(ticksAt(step, total), ticks);
        }
    }
}

TEST(ProgressTicks, ShortTotalsFillByTheirShare) {
    EXPECT_EQ(proportionalTicksAt(100, 128, 100), 128);
    EXPECT_EQ(proportionalTicksAt(100, 128, 50), 64);
    EXPECT_EQ(proportionalTicksAt(2, 128, 2), 128);
    EXPECT_EQ(proportionalTicksAt(1, 128, 1), 0);
}

}  // namespace
}  // namespace quillmar
