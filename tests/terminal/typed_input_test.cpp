// The keyboard's own parts: the bounded key queue, which overwrites what it hands out, and the
// numbers of a control sequence's parameters.
#include <gtest/gtest.h>

#include <algorithm>

#include "terminal/escape_parameters.h"
#include "terminal/key_queue.h"

namespace quillmar {
namespace {

// Looks at the slots themselves, not just the live ones, so a key left in the storage after take
// or clear is found.
bool allBlank(const KeyQueue& queue) {
    const auto& slots = queue.slotsForTest();
    return std::all_of(slots.begin(), slots.end(),
                       [](const TypedKey& k) { return k == TypedKey{}; });
}

TEST(KeyQueue, HandsOutInOrderAcrossTheWrapAndLeavesNothingBehind) {
    KeyQueue queue;
    // Around the ring more than once, so that the order survives the wrap.
    for (std::size_t round = 0; round < 3; ++round) {
        // One short of Capacity, so each round starts at a different slot from the last; full
        // rounds would start at the same slot each time.
        for (std::size_t i = 0; i < KeyQueue::Capacity - 1; ++i) {
            queue.put(characterKey(std::string(1, static_cast<char>('a' + i % 26))));
        }
        for (std::size_t i = 0; i < KeyQueue::Capacity - 1; ++i) {
            ASSERT_EQ(queue.take().text(), std::string(1, static_cast<char>('a' + i % 26)));
        }
        EXPECT_TRUE(queue.empty());
        EXPECT_TRUE(allBlank(queue)) << "round " << round;
    }
}

TEST(KeyQueue, AFullQueueDropsNewKeysAndClearingOverwritesAll) {
    KeyQueue queue;
    for (std::size_t i = 0; i < KeyQueue::Capacity; ++i) {
        queue.put(characterKey("x"));
    }
    EXPECT_EQ(queue.room(), 0u);
    queue.put(codeKey(KeyEnter));
    EXPECT_EQ(queue.size(), KeyQueue::Capacity);
    // Taking one key frees one slot, so the next put is kept and the size returns to Capacity.
    queue.take();
    queue.put(codeKey(KeyEnter));  // room again
    EXPECT_EQ(queue.size(), KeyQueue::Capacity);
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(allBlank(queue));
}

TEST(EscapeParameters, NumbersOfEachFieldCappedAndZeroForNone) {
    struct Case {
        std::string parameters;
        std::vector<int> numbers;
    };
    // A field is read up to its first non-digit, so "12x" gives 12 and "y" gives 0. An empty
    // string is still one field, and a trailing semicolon opens another, so "62;" gives 62 and 0.
    // A number too large stops at LargestParameter.
    const Case cases[] = {
        {"", {0}},          {"5", {5}},
        {"1;5", {1, 5}},    {"4;480;640", {4, 480, 640}},
        {";;3", {0, 0, 3}}, {"62;", {62, 0}},
        {"12x;y", {12, 0}}, {"99999999999;7", {LargestParameter, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parameterNumbers(c.parameters), c.numbers) << c.parameters;
        // No expected list is empty, so front() is valid, and "" must give 0 here too.
        EXPECT_EQ(firstParameter(c.parameters), c.numbers.front()) << c.parameters;
    }
}

}  // namespace
}  // namespace quillmar
