/*
 * Checks that ThreadMainExecutor runs its work on a thread of its own, under the expected label,
 * and that delayed work is timed by the same clock nowNanoseconds() reports.
 */
#include "platform/thread_main_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/named_thread.h"
#include "support/eventually.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

TEST(ThreadMainExecutor, RunsWorkOnItsOwnNamedThread)
{
    ThreadMainExecutor main;
    MainExecutor& executor = main;
    EXPECT_FALSE(executor.isCurrent());
    std::atomic<bool> current{false};
    // Goes through the interface, while the sync() below uses the concrete class. Both feed one
    // queue, so `current` is set by the time sync() returns.
    executor.async([&] { current = executor.isCurrent(); });
    const auto [label, threadId] = main.sync([] {
        return std::pair{currentThreadLabel(), std::this_thread::get_id()};
    });
    EXPECT_TRUE(current);
    EXPECT_EQ(label, "rudodivo.main");
    EXPECT_NE(threadId, std::this_thread::get_id());
    EXPECT_TRUE(main.stop(10s));
}

TEST(ThreadMainExecutor, DelayedWorkUsesItsClock)
{
    ThreadMainExecutor main("rudodivo.test.main");
    const uint64_t posted = main.nowNanoseconds();
    std::atomic<uint64_t> ranAt{0};
    main.asyncAfter(5ms, [&] { ranAt = main.nowNanoseconds(); });
    // Delayed work is not run by stop(); wait for it with generous bounds.
    testing::eventually([&] { return ranAt != 0; });
    // If the job never ran, ranAt is still 0 and this check fails too, so the result of the wait
    // needs no check of its own.
    EXPECT_GE(ranAt, posted + 5'000'000);
}

}  // namespace
}  // namespace rudodivo
