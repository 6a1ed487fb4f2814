// The job list behind the serial queues: the room a burst's backlog took goes
// back once the queue empties, and a queue that fills and empties by small
// batches keeps its room.

#include "platform/work_queue.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace rudodivo {
namespace {

TEST(WorkQueue, TheRoomOfABurstsBacklogGoesBackOnceItIsDoneAndASmallBatchsStays)
{
    const struct {
        const char* what;
        int jobs;
        bool roomKept;
    } cases[] = {
        {"a burst of 50,000 jobs", 50'000, false},
        {"a batch of 100", 100, true},
    };
    for (const auto& c : cases) {
        WorkQueue queue("test.work-queue", SystemClock::shared());
        int ran = 0;
        for (int i = 0; i < c.jobs; ++i) {
            queue.post([&ran] { ++ran; });
        }
        const std::size_t roomAtPeak = queue.jobRoom();
        EXPECT_GE(roomAtPeak, static_cast<std::size_t>(c.jobs)) << c.what;
        // The worker runs every job queued, then returns.
        queue.close();
        queue.runWorker();
        EXPECT_EQ(ran, c.jobs) << c.what;
        if (c.roomKept) {
            EXPECT_EQ(queue.jobRoom(), roomAtPeak) << c.what;
        } else {
            EXPECT_LE(queue.jobRoom(), WorkQueue::keptJobRoom) << c.what;
        }
    }
}

}  // namespace
}  // namespace rudodivo
