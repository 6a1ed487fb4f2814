/*
 * Tests an executor that queues work and runs it when the driving thread calls runUntilIdle or
 * advance. The first runs what is due now and leaves the clock alone; the second steps the clock
 * to each due time in turn and then to the end of the span. Fixture jobs append to ran, so order
 * and virtual time can be compared as strings.
 */
#include "platform/manual_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

class ManualExecutorTest : public ::testing::Test {
protected:
    // Records "<name>@<virtual ms>" when run.
    std::function<void()> record(std::string name)
    {
        // The clock is read when the job runs, not when it is made, and whole milliseconds are
        // kept. The name is copied because the job outlives this call.
        return [this, name] { ran.push_back(name + "@" + std::to_string(executor.nowNanoseconds() / 1'000'000)); };
    }

    ManualExecutor executor;
    std::vector<std::string> ran;
};

TEST_F(ManualExecutorTest, NothingRunsUntilDriven)
{
    executor.async(record("a"));
    executor.asyncAfter(5ms, record("b"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(executor.pendingCount(), 2u);
}

TEST_F(ManualExecutorTest, RunUntilIdleRunsDueWorkAndWhatItPostsButNotLaterWork)
{
    executor.async([this] {
        ran.push_back("outer");
        executor.async(record("inner"));
        executor.asyncAfter(1ms, record("later"));
    });
    // The count covers "outer" and the undelayed job it posted. "later" is due at 1 ms while the
    // clock stays at 0, so it remains pending.
    EXPECT_EQ(executor.runUntilIdle(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner@0"}));
    EXPECT_EQ(executor.pendingCount(), 1u);
    EXPECT_EQ(executor.nowNanoseconds(), 0u);
}

TEST_F(ManualExecutorTest, AdvanceRunsInDueOrderWithTheClockAtEachDueTime)
{
    executor.asyncAfter(30ms, record("c"));
    executor.asyncAfter(10ms, record("a1"));
    executor.asyncAfter(20ms, record("b"));
    executor.asyncAfter(10ms, record("a2"));  // same time: after a1
    executor.async(record("now"));

    // Only the undelayed job is due, yet the clock still moves the full 9 ms.
    EXPECT_EQ(executor.advance(9ms), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now@0"}));
    EXPECT_EQ(executor.nowNanoseconds(), 9'000'000u);

    // 9 + 11 = 20 ms, and a job due exactly at the end is included. Each job sees its own due time
    // rather than the end of the span, and "c" at 30 ms stays queued.
    EXPECT_EQ(executor.advance(11ms), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now@0", "a1@10", "a2@10", "b@20"}));
    EXPECT_EQ(executor.nowNanoseconds(), 20'000'000u);
    EXPECT_EQ(executor.pendingCount(), 1u);
}

TEST_F(ManualExecutorTest, WorkPostedDuringAdvanceRunsWithinTheSameAdvanceWhenDue)
{
    executor.asyncAfter(10ms, [this] {
        ran.push_back("first");
        executor.asyncAfter(5ms, record("chained"));
        executor.asyncAfter(50ms, record("beyond"));
    });
    // "first" runs at 10 ms, and delays posted from it count from there: "chained" is due at 15,
    // inside the span, and "beyond" at 60, outside it.
    executor.advance(20ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "chained@15"}));
    EXPECT_EQ(executor.pendingCount(), 1u);
}

TEST_F(ManualExecutorTest, NestedDrivingFromAJobDoesNothing)
{
    // Starts at a value other than 0, so a 0 afterwards shows that the job ran and the nested call
    // returned it.
    std::size_t nested = 99;
    // The inner advance returns at once and leaves the clock alone. If it drove the queue, "x"
    // would run in the middle of this job.
    executor.async([this, &nested] { nested = executor.advance(1s); });
    executor.asyncAfter(1ms, record("x"));
    executor.runUntilIdle();
    EXPECT_EQ(nested, 0u);
    EXPECT_EQ(executor.nowNanoseconds(), 0u);
    EXPECT_TRUE(ran.empty());
}

TEST_F(ManualExecutorTest, IsCurrentOnTheDrivingThreadOnly)
{
    EXPECT_TRUE(executor.isCurrent());
    bool elsewhere = true;
    std::thread([&] { elsewhere = executor.isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST_F(ManualExecutorTest, AcceptsWorkFromOtherThreads)
{
    constexpr int perThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < perThread; ++i) {
                executor.async([] {});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Runs after the joins, so all 400 posts are in. A post lost between threads would lower the
    // count.
    EXPECT_EQ(executor.runUntilIdle(), 4u * perThread);
}

TEST(ManualExecutorSharedClock, UsesAndMovesTheGivenClock)
{
    ManualClock clock(1'000);
    ManualExecutor executor(clock);
    bool ran = false;
    executor.asyncAfter(std::chrono::nanoseconds(500), [&] { ran = true; });
    // The clock is moved directly, without the executor. The job is due at 1000 + 500 = 1500,
    // which this reaches, and the later advance takes the same clock on to 1600.
    clock.advance(uint64_t{500});
    executor.runUntilIdle();
    EXPECT_TRUE(ran);
    executor.advance(std::chrono::nanoseconds(100));
    EXPECT_EQ(clock.nowNanoseconds(), 1'600u);
}

}  // namespace
}  // namespace rudodivo
