// A steady downlink tick of a hundred listeners (encoder continuity, encode
// lanes, FEC, parity and audio sealing, the batch) neither allocates nor
// frees memory once warmed up, when the wire leaves the batch's datagrams in
// place. Counts every operator new( and delete through
// support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "server/downlink_sender.h"
#include "support/counting_allocator.h"
#include "support/fake_downlink_sessions.h"

namespace rudodivo {
namespace {

constexpr uint64_t listenerCount = 100;
constexpr size_t distinctMixes = 10;
constexpr uint64_t ticks = 1000;
// Long enough for every session's FEC group and every reused buffer to have
// reached its size.
constexpr uint64_t warmUpTicks = 100;

// Counts what it is given and leaves it in place for the sender to reuse.
class CountingWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override { datagrams += static_cast<int64_t>(batch.size()); }
    int64_t datagrams = 0;
};

TEST(DownlinkSenderAllocation, ASteadyTickOfAHundredListenersAllocatesNothingAfterWarmUp)
{
    testing::FakeDownlinkSessions sessions;
    for (uint64_t id = 1; id <= listenerCount; ++id)
        sessions.add(id);
    Lock netLock;
    CountingWire wire;
    ManualClock clock{1'000'000'000};
    BenchTelemetry telemetry{clock, false};
    DownlinkSender sender{sessions, netLock, wire, telemetry, clock, 2};

    EncodeJobBatch batch;
    long callsAfterWarmUp = 0;
    for (uint64_t tick = 1; tick <= ticks; ++tick) {
        if (tick == warmUpTicks + 1)
            callsAfterWarmUp = testing::allocatorCalls();
        // The tick refills its batch: a tone per mix that goes on from tick
        // to tick (so payload sizes vary), heard by every tenth listener.
        batch.clear();
        for (size_t m = 0; m < distinctMixes; ++m) {
            EncodeJob& job = batch.add();
            const double hz = 220.0 * static_cast<double>(m + 1);
            for (size_t i = 0; i < 960; ++i) {
                const double t = static_cast<double>((tick * 960) + i) / 48000.0;
                job.pcm.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t)));
            }
            for (uint64_t id = 1 + m; id <= listenerCount; id += distinctMixes)
                job.members.push_back(id);
        }
        sender.encodeSealAndSend(batch.jobs(), tick);
    }
    const long calls = testing::allocatorCalls() - callsAfterWarmUp;

    // Every listener got every frame and every eighth frame's three parity
    // packets.
    const auto counters = sender.counters();
    EXPECT_EQ(counters.sent, static_cast<int64_t>(listenerCount * ticks));
    EXPECT_EQ(counters.lost, 0);
    EXPECT_EQ(wire.datagrams, static_cast<int64_t>(listenerCount * ticks + listenerCount * (ticks / 8) * 3));
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace rudodivo
