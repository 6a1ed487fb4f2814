/*
 * Drives a tracker that watches sequence numbers arrive, remembers the ones skipped, and lists
 * those worth asking for again, and a bounded buffer that keeps sent entries so they can be found
 * by number. Arrivals open and close gaps, pendingNACKs filters them by the given rules, and
 * markRequested records each request, which later listings take into account. Gaps are kept apart
 * by stream and channel offset. Times are plain seconds passed in by the caller, so no test has to
 * wait.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "link_client/pcm_retain_buffer.h"
#include "link_client/rx_gap_tracker.h"

namespace rudodivo::link {
namespace {

using Seqs = std::vector<uint32_t>;
constexpr uint32_t stream = 42;

// Both ends are included. The last value must stay below the largest uint32_t, or the loop
// condition would never become false.
Seqs range(uint32_t first, uint32_t last)
{
    Seqs out;
    for (uint32_t s = first; s <= last; ++s)
        out.push_back(s);
    return out;
}

TEST(RXGapTrackerTest, FindsGapsAndFillsThemWithLateArrivals)
{
    RXGapTracker tracker;
    EXPECT_EQ(tracker.recordArrival(stream, 0, 1, 0.0), Seqs{});
    EXPECT_EQ(tracker.recordArrival(stream, 0, 2, 0.0), Seqs{});
    // Only the numbers between the newest arrival, 2, and this one are reported, and only when
    // first seen missing.
    EXPECT_EQ(tracker.recordArrival(stream, 0, 5, 0.0), (Seqs{3, 4}));
    EXPECT_EQ(tracker.trackedMissingCount(), 2u);
    EXPECT_EQ(tracker.recordArrival(stream, 0, 3, 0.0), Seqs{});
    EXPECT_EQ(tracker.trackedMissingCount(), 1u);
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 1.0, {.reorderThreshold = 0}), Seqs{4});
    // A repeat of a gap already known reports nothing new.
    EXPECT_EQ(tracker.recordArrival(stream, 0, 5, 0.0), Seqs{});
}

TEST(RXGapTrackerTest, JumpsBeyond256AreNotChased)
{
    RXGapTracker far;
    far.recordArrival(stream, 0, 8, 0.0);
    far.recordArrival(stream, 0, 10, 0.0);
    ASSERT_EQ(far.trackedMissingCount(), 1u);
    // From 10 to 300 is a jump of 290, over the limit of 256. The tracker reports nothing, forgets
    // the older gap at 9 and carries on from 300.
    EXPECT_EQ(far.recordArrival(stream, 0, 300, 0.0), Seqs{});
    EXPECT_EQ(far.trackedMissingCount(), 0u);
    EXPECT_EQ(far.recordArrival(stream, 0, 302, 0.0), Seqs{301});  // tracking resumed from 300

    RXGapTracker edge;
    edge.recordArrival(stream, 0, 10, 0.0);
    // A jump of exactly 256 is still chased, leaving 255 numbers between the two ends.
    EXPECT_EQ(edge.recordArrival(stream, 0, 266, 0.0), range(11, 265));
    EXPECT_EQ(edge.trackedMissingCount(), 255u);
}

TEST(RXGapTrackerTest, MissingNumbersFallAwayOnce256Behind)
{
    RXGapTracker tracker;
    tracker.recordArrival(stream, 0, 10, 0.0);
    tracker.recordArrival(stream, 0, 12, 0.0);   // 11 missing
    tracker.recordArrival(stream, 0, 267, 0.0);  // 11 is 256 behind: kept
    // The 1 is number 11; the 254 are 13 to 266, opened by the jump from 12 to 267.
    EXPECT_EQ(tracker.trackedMissingCount(), 1u + 254u);
    tracker.recordArrival(stream, 0, 268, 0.0);  // 257 behind: gone
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 0.0, {.reorderThreshold = 0}).front(), 13u);
}

TEST(RXGapTrackerTest, SequenceNumbersWrap)
{
    RXGapTracker tracker;
    tracker.recordArrival(stream, 0, 4294967295u, 0.0);
    // Distance is taken modulo 2^32, so 1 lies two after 4294967295 and only 0 was skipped. Seen
    // the other way, the repeated 4294967295 is two behind and must not count as a huge jump
    // forward.
    EXPECT_EQ(tracker.recordArrival(stream, 0, 1, 0.0), Seqs{0});
    EXPECT_EQ(tracker.recordArrival(stream, 0, 4294967295u, 0.0), Seqs{});  // old: ignored
    EXPECT_EQ(tracker.trackedMissingCount(), 1u);
}

TEST(RXGapTrackerTest, ReorderAllowanceHoldsBackTheNewestGaps)
{
    RXGapTracker tracker;
    tracker.recordArrival(stream, 0, 16, 0.0);
    tracker.recordArrival(stream, 0, 20, 0.0);  // 17, 18, 19 missing
    // A gap is listed once the newest arrival is at least the threshold ahead: 20 - 17 = 3
    // qualifies, 20 - 18 = 2 does not. A packet that is merely out of order thus has time to turn
    // up.
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 0.0, {.reorderThreshold = 3}), Seqs{17});
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 0.0, {.reorderThreshold = 0}), (Seqs{17, 18, 19}));
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 0.0, {}), Seqs{17});  // the default is 3
}

TEST(RXGapTrackerTest, ResendsStopAtTheLimitButStayTracked)
{
    RXGapTracker tracker;
    tracker.recordArrival(stream, 0, 1, 0.0);
    tracker.recordArrival(stream, 0, 3, 0.0);
    const RXGapTracker::NACKRules rules{.reorderThreshold = 0};
    // The default limit is eight requests for each number, and markRequested does the counting;
    // listing alone uses up nothing. Raising the limit to 9 below lists the number again, so
    // reaching the limit hides a gap without deleting it.
    for (int attempt = 1; attempt <= 8; ++attempt) {
        ASSERT_EQ(tracker.pendingNACKs(stream, 0, attempt, rules), Seqs{2}) << attempt;
        tracker.markRequested(stream, 0, {2}, attempt);
    }
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 100.0, rules), Seqs{});
    EXPECT_EQ(tracker.trackedMissingCount(), 1u);
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 100.0, {.resendLimit = 9, .reorderThreshold = 0}), Seqs{2});
}

TEST(RXGapTrackerTest, LatencyBudgetDropsGapsThatCannotArriveInTime)
{
    RXGapTracker tracker;
    tracker.recordArrival(stream, 0, 1, 10.0);
    tracker.recordArrival(stream, 0, 3, 10.0);  // 2 seen missing at 10.0
    // A gap is worth asking for only while the remaining budget exceeds round trip plus margin,
    // 0.03 + 0.01 = 0.04. At 10.07 the remainder is 0.1 - 0.07 = 0.03; at 10.05 it is 0.05. The
    // earlier query hides the gap but does not remove it, so the second can still list it.
    RXGapTracker::NACKRules rules{
        .reorderThreshold = 0, .latencyBudgetSeconds = 0.1, .rttSeconds = 0.03, .safetyMarginSeconds = 0.01};
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 10.07, rules), Seqs{});   // 0.03 left <= 0.04
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 10.05, rules), Seqs{2});  // 0.05 left
    // An infinite budget never runs out, so age no longer matters.
    rules.latencyBudgetSeconds = std::numeric_limits<double>::infinity();
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 99.0, rules), Seqs{2});

    // Without an arrival time the age of a gap is unknown, so the budget cannot rule it out.
    RXGapTracker untimed;
    untimed.recordArrival(stream, 0, 1, std::nullopt);
    untimed.recordArrival(stream, 0, 3, std::nullopt);
    rules.latencyBudgetSeconds = 0.1;
    EXPECT_EQ(untimed.pendingNACKs(stream, 0, 99.0, rules), Seqs{2});
}

TEST(RXGapTrackerTest, CooldownBetweenRequests)
{
    RXGapTracker tracker;
    tracker.recordArrival(stream, 0, 1, 5.0);
    tracker.recordArrival(stream, 0, 3, 5.0);
    tracker.markRequested(stream, 0, {2, 77}, 5.0);  // 77 is not missing: ignored
    const RXGapTracker::NACKRules rules{.cooldownSeconds = 0.25, .reorderThreshold = 0};
    // Half the cooldown has passed here; at 5.25 exactly all of it has, which is enough. These
    // times are exact binary fractions, so rounding cannot blur the boundary.
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 5.125, rules), Seqs{});
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, 5.25, rules), Seqs{2});
    // A time that is not a number lists nothing and leaves the gap tracked.
    EXPECT_EQ(tracker.pendingNACKs(stream, 0, std::numeric_limits<double>::quiet_NaN(), rules), Seqs{});
    EXPECT_EQ(tracker.trackedMissingCount(), 1u);
}

TEST(RXGapTrackerTest, ShardsPerStreamAndChannelOffset)
{
    // Opus arrivals share one shard whatever their offset, while PCM keeps a shard for each
    // offset.
    EXPECT_EQ(RXGapTracker::trackingChannelOffset(Codec::opus, 17), 0);
    EXPECT_EQ(RXGapTracker::trackingChannelOffset(Codec::pcm24, 17), 17);
    RXGapTracker tracker;
    // Added out of order to show that the listing is sorted. Offset 8 belongs to another stream
    // and must not appear in it.
    for (uint16_t offset : {32, 0, 16})
        tracker.recordArrival(stream, offset, 1, 0.0);
    tracker.recordArrival(stream + 1, 8, 1, 0.0);
    EXPECT_EQ(tracker.channelOffsets(stream), (std::vector<uint16_t>{0, 16, 32}));
    EXPECT_EQ(tracker.channelOffsets(999), std::vector<uint16_t>{});
    tracker.recordArrival(stream, 16, 4, 0.0);
    EXPECT_EQ(tracker.trackedMissingCount(), 2u);
    // Removes the shard with its gaps, so offset 16 also leaves the listing.
    tracker.resetShard(stream, 16);
    EXPECT_EQ(tracker.trackedMissingCount(), 0u);
    EXPECT_EQ(tracker.channelOffsets(stream), (std::vector<uint16_t>{0, 32}));
    EXPECT_EQ(tracker.pendingNACKs(stream, 16, 0.0, {}), Seqs{});
    tracker.markRequested(stream, 16, {2}, 1.0);  // no shard: nothing happens
    tracker.reset();
    EXPECT_EQ(tracker.channelOffsets(stream), std::vector<uint16_t>{});
}

TEST(RXGapTrackerTest, ThreadsMayRecordAndReadAtOnce)
{
    RXGapTracker tracker;
    std::thread writer([&] {
        for (uint32_t s = 0; s < 20000; s += 2)
            tracker.recordArrival(stream, 0, s, 0.0);
    });
    for (int i = 0; i < 2000; ++i) {
        const auto listed = tracker.pendingNACKs(stream, 0, 1.0, {});
        // The writer may have moved on since the list was taken. Numbers dropped in between are
        // ignored, so a stale list does no harm.
        tracker.markRequested(stream, 0, listed, 1.0);
        EXPECT_LE(tracker.trackedMissingCount(), 128u);
    }
    writer.join();
    // Those are 19743 to 19997, every second number, 128 in all. The same bound holds during the
    // run, since every even arrival has 128 odd numbers in the 256 behind it.
    EXPECT_EQ(tracker.trackedMissingCount(), 128u);  // odd numbers within 256 of 19998
}

PCMRetainEntry entry(uint32_t seq, uint16_t channelOffset = 0)
{
    // The first payload byte is the sequence number modulo 256, so 299 stores 43.
    return {seq, channelOffset, 0, {uint8_t(seq), 0xAB}, "10.0.0.2:5004"};
}

TEST(PCMRetainBufferTest, KeepsTheNewestWiresUpToItsCapacity)
{
    PCMRetainBuffer buffer(2);
    EXPECT_TRUE(buffer.isEmpty());
    buffer.append(entry(1));
    buffer.append(entry(2));
    // The third append exceeds the capacity of two and pushes out the oldest entry, number 1.
    buffer.append(entry(3));
    EXPECT_EQ(buffer.count(), 2u);
    EXPECT_EQ(buffer.entries(1), std::vector<PCMRetainEntry>{});
    EXPECT_EQ(buffer.entries(3), std::vector<PCMRetainEntry>{entry(3)});
    EXPECT_EQ(buffer.allEntries().front(), entry(2));
    buffer.reset();
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(buffer.capacity(), 2u);
}

TEST(PCMRetainBufferTest, FindsEveryOffsetOfOneSequence)
{
    PCMRetainBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 256u);
    for (uint32_t seq = 0; seq < 300; ++seq) {
        buffer.append(entry(seq, 0));
        buffer.append(entry(seq, 64));
    }
    // Capacity counts entries, not sequence numbers. With two entries for each number, 256 places
    // hold the newest 128 numbers, 172 to 299, so 171 is the first one gone.
    EXPECT_EQ(buffer.count(), 256u);
    EXPECT_EQ(buffer.entries(299), (std::vector<PCMRetainEntry>{entry(299, 0), entry(299, 64)}));
    EXPECT_EQ(buffer.entries(171), std::vector<PCMRetainEntry>{});
    EXPECT_EQ(buffer.entries(172).size(), 2u);
}

}  // namespace
}  // namespace rudodivo::link
