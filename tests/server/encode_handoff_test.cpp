#include "server/encode_handoff.h"

#include <gtest/gtest.h>

#include <string>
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

// Ticks 1..published handed to a hand-off two deep while nobody takes: the
// newest two wait, oldest first, and each one more pushes the oldest out.
TEST(EncodeHandoffTest, ATwoDeepHandOffKeepsTheNewestTwoInOrder)
{
    struct Case {
        uint64_t published;
        int64_t dropped;
        std::vector<uint64_t> taken;
    };
    const Case cases[] = {
        {1, 0, {1}},
        {2, 0, {1, 2}},
        {3, 1, {2, 3}},
        {6, 4, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.published);
        EncodeHandoff<EncodeJobBatch> handoff(2);
        EncodeJobBatch tickBatch;
        for (uint64_t tick = 1; tick <= c.published; ++tick) {
            tickBatch.clear();
            tickBatch.add().members.push_back(tick);
            handoff.publish(tickBatch, tick);
        }
        // Checked before taking: a take with fewer waiting than expected
        // would wait for ever.
        ASSERT_EQ(handoff.droppedStaleTicks(), c.dropped);
        EncodeJobBatch taken;
        uint64_t tick = 0;
        for (const uint64_t expected : c.taken) {
            ASSERT_TRUE(handoff.take(taken, tick));
            EXPECT_EQ(tick, expected);
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken.jobs()[0].members[0], expected);
        }
        // Nothing else waited: the next batch is the next taken.
        auto later = batchOf(100);
        handoff.publish(later, 100);
        ASSERT_TRUE(handoff.take(taken, tick));
        EXPECT_EQ(tick, 100u);
        EXPECT_EQ(handoff.droppedStaleTicks(), c.dropped);
    }
}

// Two batches wait, handed over at 0 and 20 ms; the encode thread takes at
// `now` and calls a batch late once it has waited more than 30 ms. A late
// oldest is dropped and counted only while a newer one waits behind it.
TEST(EncodeHandoffTest, ALateOldestBatchIsDroppedOnlyWhileANewerOneWaits)
{
    struct Case {
        int waiting;
        uint64_t nowMs;
        std::vector<uint64_t> taken;
        int64_t dropped;
    };
    const Case cases[] = {
        {2, 25, {1, 2}, 0}, {2, 30, {1, 2}, 0}, {2, 31, {2}, 1}, {2, 60, {2}, 1}, {1, 60, {1}, 0},
    };
    constexpr uint64_t nanosPerMs = 1'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.waiting) + " waiting, taken at " + std::to_string(c.nowMs) + " ms");
        EncodeHandoff<EncodeJobBatch> handoff(2);
        for (int tick = 1; tick <= c.waiting; ++tick) {
            EncodeJobBatch batch = batchOf(static_cast<uint64_t>(tick));
            batch.handedOverAtNanos = static_cast<uint64_t>(tick - 1) * 20 * nanosPerMs;
            handoff.publish(batch, static_cast<uint64_t>(tick));
        }
        const auto late = [&](const EncodeJobBatch& batch) {
            return c.nowMs * nanosPerMs - batch.handedOverAtNanos > 30 * nanosPerMs;
        };
        EncodeJobBatch taken;
        uint64_t tick = 0;
        for (const uint64_t expected : c.taken) {
            ASSERT_TRUE(handoff.take(taken, tick, late));
            EXPECT_EQ(tick, expected);
            EXPECT_EQ(taken.jobs()[0].members[0], expected);
        }
        EXPECT_EQ(handoff.droppedStaleTicks(), c.dropped);
        // Nothing else waited: the next batch is the next taken.
        auto later = batchOf(100);
        later.handedOverAtNanos = c.nowMs * nanosPerMs;
        handoff.publish(later, 100);
        ASSERT_TRUE(handoff.take(taken, tick, late));
        EXPECT_EQ(tick, 100u);
    }
}

}  // namespace
}  // namespace rudodivo
