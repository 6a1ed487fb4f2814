/*
 * Checks when a watched value calls its observers. set() compares first, notifies only on a
 * difference and returns whether there was one, while modify() notifies without comparing. What
 * counts as equal is up to the stored type: vectors compare by content, shared pointers by the
 * object they point to.
 */
#include "model/observable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/cancellable_task.h"

namespace rudodivo {
namespace {

TEST(ObservableTest, EqualWriteNotifiesNobodyAndDifferentWriteNotifiesThisFieldOnly)
{
    Observable<bool> running{false};
    Observable<std::vector<int>> sessions;
    int runningChanges = 0;
    int sessionChanges = 0;
    running.observe([&] { ++runningChanges; });
    sessions.observe([&] { ++sessionChanges; });

    EXPECT_FALSE(running.set(false));
    EXPECT_EQ(runningChanges, 0);
    EXPECT_TRUE(running.set(true));
    EXPECT_EQ(runningChanges, 1);
    EXPECT_EQ(sessionChanges, 0);

    EXPECT_TRUE(sessions.set({3, 5, 7}));
    EXPECT_FALSE(sessions.set({3, 5, 7}));
    EXPECT_EQ(sessionChanges, 1);
}

TEST(ObservableTest, InPlaceChangeAlwaysNotifies)
{
    Observable<int> epoch{0};
    int changes = 0;
    epoch.observe([&] { ++changes; });
    // Adding 0 leaves the value as it was, yet counts as a change, so two calls give two
    // notifications.
    epoch.modify([](int& value) { value += 0; });
    epoch.modify([](int& value) { ++value; });
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(epoch.get(), 1);
}

TEST(ObservableTest, ObjectsCompareByIdentityAndUnobserveStopsNotifications)
{
    Observable<std::shared_ptr<int>> engine;
    Observable<CancellableTask> task;
    int changes = 0;
    const auto id = engine.observe([&] { ++changes; });
    auto first = std::make_shared<int>(1);
    engine.set(first);
    engine.set(first);
    // Another object with the same number inside is a different pointer, so it notifies; the
    // repeated `first` did not, which makes two.
    engine.set(std::make_shared<int>(1));
    EXPECT_EQ(changes, 2);
    // Two empty tasks are equal, so nothing is written.
    EXPECT_FALSE(task.set(CancellableTask()));
    engine.unobserve(id);
    engine.set(nullptr);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace rudodivo
