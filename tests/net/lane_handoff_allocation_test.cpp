// Once warmed up, handing batches of media work to the session lanes (take a
// job vector, fill it, submit, the lane runs it) allocates nothing, and the
// only memory freed is what the work values themselves held, freed on the
// submitting thread. Counts every operator new( and delete through
// support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "net/session_lane_executor.h"
#include "support/counting_allocator.h"

namespace rudodivo {
namespace {

// One received payload, made before the counting starts (the intake gets it
// from the datagram's open either way).
struct Payload {
    std::vector<std::uint8_t> bytes;
};

using PayloadLanes = SessionLaneExecutor<Payload>;

constexpr uint64_t handOffStaleNanos = 80'000'000;

struct HandOffRig {
    std::atomic<long> handled{0};
    std::atomic<long> bytesSeen{0};
    PayloadLanes lanes;
    std::vector<std::vector<std::uint8_t>> made;  // payloads not yet handed over
    long submitted = 0;

    HandOffRig(int laneCount, int rounds, int perRound)
        : lanes(laneCount, 4096, handOffStaleNanos, [this](Payload& payload) {
              bytesSeen.fetch_add(static_cast<long>(payload.bytes.size()), std::memory_order_relaxed);
              handled.fetch_add(1, std::memory_order_release);
          })
    {
        for (int i = 0; i < rounds * perRound; ++i) {
            made.emplace_back(120, static_cast<std::uint8_t>(i));
        }
        // Every lane's thread has started (and stored its name, which
        // allocates) before anything is counted, including lanes the rounds
        // never use.
        lanes.waitUntilIdle();
    }

    // One batch of `count` payloads for sessions 1..count and some empty
    // batches, then waits until the lanes have finished running it (their
    // counters are settled last).
    void round(int count, int emptyBatchesAfter)
    {
        std::vector<PayloadLanes::Job> jobs = lanes.takeJobVector();
        for (int i = 0; i < count; ++i) {
            jobs.push_back(PayloadLanes::Job{static_cast<uint64_t>(i + 1), 0, Payload{std::move(made.back())}});
            made.pop_back();
        }
        lanes.submit(std::move(jobs));
        for (int i = 0; i < emptyBatchesAfter; ++i) {
            lanes.submit(lanes.takeJobVector());
        }
        submitted += count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lanes.totals().handledMedia < static_cast<std::size_t>(submitted) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
};

TEST(LaneHandOffAllocation, SteadyBatchesAllocateNothingAndFreeOnlyTheirPayloadsOnTheSubmitter)
{
    struct Case {
        int lanes;
        int perRound;
        int emptyBatchesAfter;  // batches without media, as datagrams that are not media give
        long expectedFrees;     // 50 rounds of the payloads run one round before
    };
    const Case cases[] = {{1, 12, 0, 600}, {4, 12, 0, 600}, {3, 1, 0, 50}, {1, 12, 2, 600}};
    constexpr int warmRounds = 20;
    constexpr int countedRounds = 50;
    for (const auto& c : cases) {
        HandOffRig rig(c.lanes, warmRounds + countedRounds, c.perRound);
        for (int r = 0; r < warmRounds; ++r) {
            rig.round(c.perRound, c.emptyBatchesAfter);
        }
        const long allocationsBefore = testing::countedAllocations.load();
        const long freesBefore = testing::countedFrees.load();
        for (int r = 0; r < countedRounds; ++r) {
            rig.round(c.perRound, c.emptyBatchesAfter);
        }
        const long allocations = testing::countedAllocations.load() - allocationsBefore;
        const long frees = testing::countedFrees.load() - freesBefore;
        EXPECT_EQ(rig.handled.load(), (warmRounds + countedRounds) * c.perRound) << c.lanes;
        EXPECT_EQ(rig.bytesSeen.load(), (warmRounds + countedRounds) * c.perRound * 120) << c.lanes;
        EXPECT_EQ(allocations, 0) << c.lanes << " lanes";
        EXPECT_EQ(frees, c.expectedFrees) << c.lanes << " lanes";
    }
}

}  // namespace
}  // namespace rudodivo
