// Once warmed up, a steady downlink tick's grouping, encoder continuity,
// encode lanes and hand-off neither allocate nor free memory. Counts every
// operator new( and delete through support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "server/downlink_encoder_continuity.h"
#include "server/encode_handoff.h"
#include "server/encode_job.h"
#include "server/listener_grouping.h"
#include "server/opus_encode_batch.h"
#include "support/counting_allocator.h"

namespace rudodivo {
namespace {

constexpr size_t listenerCount = 100;
constexpr size_t distinctMixes = 10;

TEST(DownlinkSteadyAllocationTest, GroupResolveEncodeAndHandOffAllocateNothingAfterWarmUp)
{
    // Listeners point straight into these buffers, so the vectors must not be resized once the
    // listeners are built. Listeners 0, 10, 20 and so on share one buffer, which makes ten
    // listeners to a mix.
    std::vector<std::vector<float>> mixes(distinctMixes, std::vector<float>(960));
    for (size_t m = 0; m < distinctMixes; ++m) {
        for (size_t i = 0; i < 960; ++i)
            mixes[m][i] = static_cast<float>(0.2 * std::sin(0.01 * static_cast<double>((m + 1) * i)));
    }
    std::vector<ListenerGrouping::Listener> listeners;
    for (size_t l = 0; l < listenerCount; ++l)
        listeners.push_back({mixes[l % distinctMixes].data(), l % distinctMixes});

    ListenerGrouping grouping;
    DownlinkEncoderContinuity continuity;
    OpusEncodeBatch lanes(4);
    EncodeHandoff<EncodeJobBatch> handoff;
    // Both batches live outside the loop so that memory gained in the first ticks can be used
    // again; batches made per tick would allocate every time.
    EncodeJobBatch tickBatch;
    EncodeJobBatch encodeBatch;
    std::vector<std::span<const uint64_t>> groups;
    groups.reserve(4 * distinctMixes);
    const DownlinkEncoderContinuity::MakeEncoder make = &makeDownlinkEncoder;
    const DownlinkEncoderContinuity::ForkEncoder fork = [](const OpusEncoder& e) -> std::optional<OpusEncoder> {
        return e.copyState();
    };

    long callsAfterWarmUp = 0;
    for (uint64_t tick = 1; tick <= 60; ++tick) {
        // Read on entering tick 11: the first ten ticks may allocate, and the 50 from 11 to 60 are
        // measured.
        if (tick == 11)
            callsAfterWarmUp = testing::allocatorCalls();
        // The tick: group, build the jobs, publish.
        const auto result = grouping.group(listeners, true);
        tickBatch.clear();
        for (const auto& group : result.groups) {
            EncodeJob& job = tickBatch.add();
            job.pcm.assign(group.mix, group.mix + 960);
            // Members are list indices from 0, while the session ids used here start at 1.
            // Appending must fit into capacity left from earlier ticks, or the final count rises.
            for (const size_t member : group.members)
                job.members.push_back(member + 1);
        }
        handoff.publish(tickBatch, tick);
        // The encode thread: take, resolve, encode.
        uint64_t taken = 0;
        ASSERT_TRUE(handoff.take(encodeBatch, taken));
        // The spans view the member lists inside encodeBatch, so they are rebuilt after each
        // take(). Clearing keeps the reserved room.
        groups.clear();
        for (const EncodeJob& job : encodeBatch.jobs())
            groups.emplace_back(job.members);
        const auto branches = continuity.resolve(groups, taken, make, fork);
        lanes.encode(branches.size(), [&](size_t i) {
            return OpusEncodeBatch::Frame{&branches[i].stream->encoder,
                                          encodeBatch.jobs()[static_cast<size_t>(branches[i].group)].pcm};
        });
        for (size_t i = 0; i < branches.size(); ++i) {
            ASSERT_TRUE(lanes.hasPayload(i));
            // Reported once the lanes are done and the payload is known to exist, so the next
            // resolve() builds on frames that were really encoded.
            continuity.encoded(branches[i], taken);
        }
        // A hundred listeners in ten unchanging groups need ten encodes; more would mean that a
        // group had been split.
        ASSERT_EQ(branches.size(), distinctMixes);
    }
    EXPECT_EQ(testing::allocatorCalls() - callsAfterWarmUp, 0);
}

}  // namespace
}  // namespace rudodivo
