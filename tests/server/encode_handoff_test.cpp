#include "server/encode_handoff.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "server/encode_job.h"

namespace rudodivo {
namespace {

EncodeJobBatch batchOf(uint64_t member)
{
    EncodeJobBatch batch;
    batch.add().members.push_back(member);
    return batch;
}

TEST(EncodeHandoffTest, ABatchReplacedBeforeItWasTakenCountsAsStale)
{
    EncodeHandoff<EncodeJobBatch> handoff;
    auto first = batchOf(1);
    auto second = batchOf(2);
    handoff.publish(first, 10);
    handoff.publish(second, 11);
    EXPECT_EQ(handoff.droppedStaleTicks(), 1);

    EncodeJobBatch taken;
    uint64_t tick = 0;
    ASSERT_TRUE(handoff.take(taken, tick));
    EXPECT_EQ(tick, 11u);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.jobs()[0].members[0], 2u);
}

TEST(EncodeHandoffTest, AnEmptyBatchPublishesNothingAndKeepsTheWaitingOne)
{
    EncodeHandoff<EncodeJobBatch> handoff;
    auto waiting = batchOf(5);
    EncodeJobBatch empty;
    handoff.publish(waiting, 3);
    handoff.publish(empty, 4);
    EXPECT_EQ(handoff.droppedStaleTicks(), 0);
    EncodeJobBatch taken;
    uint64_t tick = 0;
    ASSERT_TRUE(handoff.take(taken, tick));
    EXPECT_EQ(tick, 3u);
    EXPECT_FALSE(taken.empty());
}

TEST(EncodeHandoffTest, StopWakesAWaitingEncoder)
{
    EncodeHandoff<EncodeJobBatch> handoff;
    bool result = true;
    std::thread encoder([&] {
        EncodeJobBatch taken;
        uint64_t tick = 0;
        result = handoff.take(taken, tick);
    });
    handoff.stop();
    encoder.join();
    EXPECT_FALSE(result);
}

// A slowed encoder: while it works on tick 1 the tick publishes ticks 2 and
// 3; tick 2 is lost, tick 3 is encoded next, and nothing taken is empty.
TEST(EncodeHandoffTest, ASlowEncoderLosesTheBatchesItCouldNotTake)
{
    EncodeHandoff<EncodeJobBatch> handoff;
    EncodeJobBatch tickBatch = batchOf(1);
    EncodeJobBatch taken;
    uint64_t tick = 0;
    handoff.publish(tickBatch, 1);
    ASSERT_TRUE(handoff.take(taken, tick));
    EXPECT_EQ(tick, 1u);
    for (uint64_t next = 2; next <= 3; ++next) {
        tickBatch.clear();
        tickBatch.add().members.push_back(next);
        handoff.publish(tickBatch, next);
    }
    EXPECT_EQ(handoff.droppedStaleTicks(), 1);
    ASSERT_TRUE(handoff.take(taken, tick));
    EXPECT_EQ(tick, 3u);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.jobs()[0].members[0], 3u);
}

}  // namespace
}  // namespace rudodivo
