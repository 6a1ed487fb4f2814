#include "server/housekeeping_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "support/eventually.h"

namespace rudodivo::testing {
namespace housekeeping_loop_test_cases {

using namespace std::chrono_literals;

TEST(HousekeepingLoop, CallsItsPassesInOrderFromOne)
{
    std::mutex mutex;
    std::vector<uint64_t> passes;
    HousekeepingLoop loop;
    loop.start("test.housekeeping", ThreadQoS::utility, 1ms, [&](uint64_t pass) {
        std::lock_guard guard(mutex);
        passes.push_back(pass);
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return passes.size() >= 5;
    }));
    EXPECT_TRUE(loop.stop());
    std::lock_guard guard(mutex);
    for (std::size_t i = 0; i < passes.size(); ++i)
        EXPECT_EQ(passes[i], i + 1);
}

TEST(HousekeepingLoop, StopEndsTheWaitAtOnceWithoutAnotherPass)
{
    std::atomic<int> passes{0};
    HousekeepingLoop loop;
    loop.start("test.housekeeping", ThreadQoS::utility, 1h, [&](uint64_t) { ++passes; });
    std::this_thread::sleep_for(20ms);  // most often the thread is in its wait by now
    // True only when the thread finished within the stop wait: the stop
    // broadcast ended the hour's pause.
    EXPECT_TRUE(loop.stop(10s));
    EXPECT_EQ(passes.load(), 0);
    EXPECT_TRUE(loop.stop());  // a second stop does nothing
}

TEST(HousekeepingLoop, AStopFromInsideAPassDoesNotWaitForItself)
{
    auto loop = std::make_shared<std::unique_ptr<HousekeepingLoop>>(std::make_unique<HousekeepingLoop>());
    std::atomic<bool> stoppedInside{false};
    std::atomic<bool> result{true};
    (*loop)->start("test.housekeeping", ThreadQoS::utility, 1ms, [&, raw = loop->get()](uint64_t) {
        if (!stoppedInside.exchange(true))
            result = raw->stop(10s);
    });
    ASSERT_TRUE(eventually([&] { return stoppedInside.load(); }));
    // Gave up at once instead of after its 10 s wait.
    EXPECT_TRUE(eventually([&] { return !result.load(); }, 2000ms));
    loop->reset();
}

TEST(HousekeepingLoop, StopGivesUpOnAPassThatOverrunsTheStopWait)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    HousekeepingLoop loop;
    loop.start("test.housekeeping", ThreadQoS::utility, 1ms, [release, entered](uint64_t) {
        entered->store(true);
        while (!release->load())
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(eventually([&] { return entered->load(); }));
    EXPECT_FALSE(loop.stop(50ms));
    release->store(true);  // the detached thread finishes on its own
}

}  // namespace housekeeping_loop_test_cases
}  // namespace rudodivo::testing
