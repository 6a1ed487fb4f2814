/*
 * Checks the promises a SerialQueue makes to its users: first in, first out; one job at a time;
 * sync() that can nest and passes on results and exceptions; delays that are lower bounds; and an
 * orderly stop. Many tests finish with an empty sync(), which queues behind the earlier jobs, so
 * once it returns their results can be read without a lock. Stopping and destroying the queue get
 * tests of their own, including destruction from one of its own jobs.
 */
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/monotonic_clock.h"
#include "support/eventually.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, KeepsEachSubmittersOrderAndRunsOneJobAtATime)
{
    constexpr int submitterCount = 4;
    constexpr int jobsEach = 2000;
    SerialQueue queue("rudodivo.test.fifo");
    std::vector<std::pair<int, int>> order;  // touched only on the queue
    // Counts the jobs currently running. A job that finds it above zero on entry has overlapped
    // another.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    std::vector<std::thread> submitters;
    for (int s = 0; s < submitterCount; ++s) {
        submitters.emplace_back([&, s] {
            for (int i = 0; i < jobsEach; ++i) {
                queue.async([&, s, i] {
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    order.emplace_back(s, i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    // Joining first makes sure that every job has been submitted; the sync() after it then lines
    // up behind the last of them.
    for (auto& submitter : submitters) {
        submitter.join();
    }
    queue.sync([] {});

    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(submitterCount * jobsEach));
    // Submitters may interleave freely, but each one's numbers must appear as 0, 1, 2 and so on,
    // so next[s] holds the number expected from submitter s.
    std::vector<int> next(submitterCount, 0);
    for (const auto& [s, i] : order) {
        ASSERT_EQ(i, next[s]) << "submitter " << s;
        ++next[s];
    }
}

TEST(SerialQueue, SingleSubmitterOrderIsExactFifo)
{
    SerialQueue queue("rudodivo.test.fifo");
    std::vector<int> order;
    for (int i = 0; i < 1000; ++i) {
        queue.async([&order, i] { order.push_back(i); });
    }
    queue.sync([] {});
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(order[i], i);
    }
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInline)
{
    SerialQueue queue("rudodivo.test.sync");
    std::vector<std::string> steps;
    queue.sync([&] {
        steps.push_back("outer");
        // Waiting in line here would deadlock, as the queue is busy with the outer job. The inner
        // one therefore runs at once, between the two outer steps.
        queue.sync([&] { steps.push_back("inner"); });
        steps.push_back("after");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(SerialQueue, SyncReturnsValuesAndRethrowsOnTheCaller)
{
    SerialQueue queue("rudodivo.test.sync");
    EXPECT_EQ(queue.sync([] { return std::string("on queue"); }), "on queue");
    EXPECT_TRUE(queue.sync([&queue] { return queue.isCurrent(); }));
    EXPECT_FALSE(queue.isCurrent());
    // The exception surfaces in the caller and not on the queue's thread, which must go on
    // serving, as the next call shows.
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([] { return 7; }), 7);  // still serving
}

TEST(SerialQueue, AThrowingAsyncJobDoesNotStopTheQueue)
{
    SerialQueue queue("rudodivo.test.throw");
    queue.async([] { throw std::runtime_error("job failed"); });
    // The queue gets to this job only after the throwing one, so an answer proves that the worker
    // survived.
    EXPECT_EQ(queue.sync([] { return 1; }), 1);
}

TEST(SerialQueue, AsyncAfterRunsNoEarlierThanItsDelayAndInDueOrder)
{
    SerialQueue queue("rudodivo.test.after");
    std::mutex mutex;
    std::vector<std::pair<int, uint64_t>> ran;
    // Taken before the jobs are posted, so the measured times can only come out longer than the
    // delays, never shorter.
    const uint64_t posted = monotonicNanoseconds();
    std::atomic<int> remaining{3};
    // Posted out of order on purpose: the tag is the place by due time, so 3, 1, 2 must run as 1,
    // 2, 3.
    for (const auto& [tag, delay] : {std::pair{3, 30ms}, std::pair{1, 10ms}, std::pair{2, 20ms}}) {
        queue.asyncAfter(delay, [&, tag = tag] {
            std::lock_guard<std::mutex> guard(mutex);
            ran.emplace_back(tag, monotonicNanoseconds() - posted);
            --remaining;
        });
    }
    EXPECT_TRUE(testing::eventually([&] { return remaining == 0; }));
    // The last job lowers `remaining` while it still holds the mutex, so taking it here waits for
    // that job to let go.
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(ran.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ran[i].first, i + 1);
        // The lower bound is 10 ms per place, so tag 3 may not run before 30 ms. No upper bound is
        // set, since a loaded machine can be late.
        EXPECT_GE(ran[i].second, static_cast<uint64_t>((i + 1) * 10'000'000));
    }
}

TEST(SerialQueue, StopRunsQueuedWorkDropsLaterWorkAndEndsTheThread)
{
    auto queue = std::make_unique<SerialQueue>("rudodivo.test.stop");
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    // Holds the worker up, so that much of the work below is still queued when stop() is called.
    queue->async([] { std::this_thread::sleep_for(10ms); });
    for (int i = 0; i < 100; ++i) {
        queue->async([&] { ++ran; });
    }
    // stop() finishes queued jobs but does not wait for delayed ones; if it did, the 10 s limit
    // would run out.
    queue->asyncAfter(1h, [&] { delayedRan = true; });
    EXPECT_TRUE(queue->stop(10s));
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(queue->pendingCount(), 0u);

    queue->async([&] { ++ran; });                       // dropped
    int inline_result = queue->sync([] { return 5; });  // runs on the caller
    EXPECT_EQ(inline_result, 5);
    // Stopping a second time is allowed and reports success at once.
    EXPECT_TRUE(queue->stop(1s));
    queue.reset();
    EXPECT_EQ(ran, 100);
    EXPECT_FALSE(delayedRan);
}

TEST(SerialQueue, DestroyingFromItsOwnJobDoesNotDeadlock)
{
    // A bare pointer, because the job itself destroys the queue. The destructor then runs on the
    // queue's own thread, which cannot join itself.
    auto* queue = new SerialQueue("rudodivo.test.self");
    std::atomic<bool> destroyed{false};
    queue->async([&] {
        delete queue;
        destroyed = true;
    });
    // The job writes to a local of this test, so the test must not return before the flag is set.
    EXPECT_TRUE(testing::eventually([&] { return destroyed.load(); }));
}

TEST(SerialQueue, ItsThreadCarriesTheLabel)
{
    SerialQueue queue("rudodivo.server.net");
    EXPECT_EQ(queue.label(), "rudodivo.server.net");
    const std::string comm = queue.sync([] {
        // Read on the queue's thread, so the thread id names that thread's entry and not the
        // caller's.
        std::ifstream file("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
        std::string name;
        std::getline(file, name);
        return name;
    });
    // Linux keeps at most 15 characters of a thread name, so the 19 of the label lose ".net";
    // label() still returns the full text.
    EXPECT_EQ(comm, "rudodivo.server");
}

}  // namespace
}  // namespace rudodivo
