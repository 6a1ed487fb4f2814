/*
 * Checks WindowMaximum, which keeps the largest value passed to note() until take() returns it and
 * starts a new window. Covered are single windows, a window after a larger one, and several
 * threads noting at once.
 */
#include "platform/window_maximum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace rudodivo {
namespace {

// One window: the values noted in order, and what take() must then return. An empty window gives
// 0, the same as one holding only zeros.
struct WindowCase {
    const char* name;
    std::vector<uint64_t> noted;
    uint64_t largest;
};

TEST(WindowMaximum, TakeGivesTheLargestNotedSinceTheLastTake)
{
    const std::vector<WindowCase> cases = {
        {"nothing noted", {}, 0},
        {"one figure", {1700}, 1700},
        {"rising", {3, 40, 500}, 500},
        {"falling", {500, 40, 3}, 500},
        {"largest in the middle", {12, 20'400, 7}, 20'400},
        {"zeros only", {0, 0}, 0},
        {"the full range", {1, UINT64_MAX, 2}, UINT64_MAX},
    };
    for (const auto& c : cases) {
        WindowMaximum maximum;
        for (const uint64_t value : c.noted)
            maximum.note(value);
        EXPECT_EQ(maximum.take(), c.largest) << c.name;
        EXPECT_EQ(maximum.take(), 0u) << c.name << ": the next window starts empty";
    }
}

TEST(WindowMaximum, ANewWindowForgetsALargerFigureOfTheLastOne)
{
    WindowMaximum maximum;
    maximum.note(9000);
    EXPECT_EQ(maximum.take(), 9000u);
    // The larger value comes first, so this fails if the second window merely keeps the latest
    // figure, and also if the old 9000 lingers.
    maximum.note(15);
    maximum.note(4);
    EXPECT_EQ(maximum.take(), 15u);
}

TEST(WindowMaximum, FiguresNotedOnManyThreadsAtOnceKeepTheLargest)
{
    constexpr int threadCount = 4;
    constexpr uint64_t figuresPerThread = 20'000;
    WindowMaximum maximum;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&maximum, t] {
            // Thread t notes t+1, t+1+4, ...: the largest of all is noted
            // by the last thread, the others race it with smaller ones.
            for (uint64_t i = 0; i < figuresPerThread; ++i)
                maximum.note(static_cast<uint64_t>(t) + 1 + i * threadCount);
        });
    }
    // take() must come after the joins, or it could close the window while values are still being
    // noted.
    for (auto& thread : threads)
        thread.join();
    // The last value of thread 3 is 3 + 1 + 19,999 * 4 = 80,000; thread 2 ends one lower, at
    // 79,999.
    EXPECT_EQ(maximum.take(), 80'000u);
}

}  // namespace
}  // namespace rudodivo
