/*
 * Drives CancellableTask handles with a ManualExecutor, whose virtual time moves when a test calls
 * advance, so delays need no real waiting. A handle can stand for delayed work, for nothing, or
 * for a bare flag, and copies share one cancel state.
 */
#include "platform/cancellable_task.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/manual_executor.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

TEST(CancellableTaskTest, RunsOnceItsDelayHasPassed)
{
    ManualExecutor executor;
    int runs = 0;
    const CancellableTask task = CancellableTask::after(executor, 2s, [&] { ++runs; });
    // One millisecond short of the 2 s delay. The next step lands on it exactly, and that already
    // counts as due.
    executor.advance(1999ms);
    EXPECT_EQ(runs, 0);
    executor.advance(1ms);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(task.isSet());
    EXPECT_FALSE(task.isCancelled());
}

TEST(CancellableTaskTest, CancelledTaskNeverRunsAndCopiesShareTheCancel)
{
    ManualExecutor executor;
    int runs = 0;
    CancellableTask task = CancellableTask::after(executor, 1s, [&] { ++runs; });
    CancellableTask copy = task;
    copy.cancel();
    executor.advance(5s);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(task.isCancelled());
    EXPECT_TRUE(task == copy);
}

TEST(CancellableTaskTest, EmptyHandleCancelsNothingAndDestroyingAHandleKeepsTheTask)
{
    ManualExecutor executor;
    CancellableTask empty;
    // Without a task there is no state to mark, so the handle stays uncancelled.
    empty.cancel();
    EXPECT_FALSE(empty.isSet());
    EXPECT_FALSE(empty.isCancelled());
    int runs = 0;
    {
        (void)CancellableTask::after(executor, 1s, [&] { ++runs; });
    }
    // The only handle is gone by now. Dropping it does not cancel, so stopping the work takes an
    // explicit cancel().
    executor.advance(1s);
    EXPECT_EQ(runs, 1);
}

TEST(CancellableTaskTest, UnscheduledTaskIsAFlagItsStepsCheck)
{
    CancellableTask loading = CancellableTask::unscheduled();
    EXPECT_TRUE(loading.isSet());
    EXPECT_FALSE(loading.isCancelled());
    loading.cancel();
    EXPECT_TRUE(loading.isCancelled());
}

}  // namespace
}  // namespace rudodivo
