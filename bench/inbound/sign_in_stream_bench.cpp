// A console's uplink made on sign-in while 2,000 others are signed in, and
// the uplink of the console that signed in 2,000 sign-ins earlier let go, the
// two ways by turns in one loop:
//   onTheSpot  the session makes its playout stream where it signs in (on
//              the network reader), and the stream is freed where its last
//              owner lets it go (the tick or a lane), as every sign-in did;
//   pooled     the session takes a stream the pool made ahead, the stream
//              let go goes back to the pool, and the pool's keeper remakes
//              it (its work timed on its own, as on its own thread).
// Each way keeps its own 2,000 sessions. Untimed after each turn: both new
// consoles talk for a second (their whole ring written, which the pool's
// keeper zeroes when the stream comes back), and both streams must play the
// same blocks.
// Counters, in µs per sign-in, the thread CPU time of every part:
//   onTheSpotReaderUs, onTheSpotLeaveUs,
//   pooledReaderUs, pooledLeaveUs, pooledKeeperUs,
//   readerOnTheSpotOverPooled (the reader's cost, before over after) and
//   allOnTheSpotOverPooled (every thread's).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "inbound/engine_playout_stream.h"
#include "inbound/inbound_media_session.h"
#include "inbound/playout_stream_pool.h"
#include "support/by_turns.h"

namespace rudodivo {
namespace {

constexpr int signedInConsoles = 2000;
constexpr int signInsMeasured = 600;
constexpr std::size_t poolReady = 32;
constexpr int signInFrameSamples = 960;
// The frames each new console plays after the turn: 52 frames of 960
// samples fill its 49,920-sample ring once.
constexpr int firstFrames = 52;

struct Uplinks {
    std::vector<std::shared_ptr<InboundMediaSession>> sessions;
    std::size_t oldest = 0;

    // The session of the console that signed in longest ago leaves.
    void leaveOldest() { sessions[oldest].reset(); }
    void signedIn(std::shared_ptr<InboundMediaSession> session)
    {
        sessions[oldest] = std::move(session);
        oldest = (oldest + 1) % sessions.size();
    }
};

std::string consoleName(int n)
{
    return "console" + std::to_string(n);
}

std::vector<std::vector<float>> firstBlocks(EnginePlayoutStream& stream)
{
    const std::vector<float> frame(signInFrameSamples, 0.25f);
    for (int n = 0; n < firstFrames; ++n)
        stream.enqueue(frame, std::int64_t{n} * signInFrameSamples, n * 0.02, true,
                       SenderPlayout::FrameQuality::stream);
    std::vector<std::vector<float>> blocks;
    for (int b = 0; b < firstFrames + 1; ++b) {
        std::vector<float> block(signInFrameSamples, 0.0f);
        (void)stream.drainedKeyed();
        (void)stream.readOrFlagSilence(block);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

struct PartNanos {
    std::uint64_t reader = 0;
    std::uint64_t leave = 0;
    std::uint64_t keeper = 0;
};

template <typename Work>
void timed(std::uint64_t& total, Work work)
{
    const std::uint64_t t0 = testing::threadCpuNanoseconds();
    work();
    total += testing::threadCpuNanoseconds() - t0;
}

void BM_SignInUplinkAtTwoThousand(benchmark::State& state)
{
    PlayoutStreamPool pool(poolReady);
    pool.refill();
    Uplinks onTheSpot;
    Uplinks pooled;
    for (int n = 0; n < signedInConsoles; ++n) {
        onTheSpot.sessions.push_back(InboundMediaSession::start(consoleName(n), static_cast<std::uint64_t>(n)));
        pooled.sessions.push_back(
            InboundMediaSession::start(consoleName(n), static_cast<std::uint64_t>(n), pool.take()));
        pool.refill();
    }
    PartNanos before;
    PartNanos after;
    int next = signedInConsoles;
    bool onTheSpotFirst = true;
    const auto turnOnTheSpot = [&] {
        timed(before.leave, [&] { onTheSpot.leaveOldest(); });
        timed(before.reader, [&] {
            onTheSpot.signedIn(InboundMediaSession::start(consoleName(next), static_cast<std::uint64_t>(next)));
        });
    };
    const auto turnPooled = [&] {
        timed(after.leave, [&] { pooled.leaveOldest(); });
        timed(after.reader, [&] {
            pooled.signedIn(
                InboundMediaSession::start(consoleName(next), static_cast<std::uint64_t>(next), pool.take()));
        });
        timed(after.keeper, [&] { pool.refill(); });
    };
    for (auto _ : state) {
        if (onTheSpotFirst) {
            turnOnTheSpot();
            turnPooled();
        } else {
            turnPooled();
            turnOnTheSpot();
        }
        onTheSpotFirst = !onTheSpotFirst;
        const std::size_t newest = (onTheSpot.oldest + onTheSpot.sessions.size() - 1) % onTheSpot.sessions.size();
        if (firstBlocks(onTheSpot.sessions[newest]->stream()) != firstBlocks(pooled.sessions[newest]->stream()))
            throw std::runtime_error("a pooled stream played other blocks than one made on the spot");
        ++next;
    }
    const double signIns = static_cast<double>(state.iterations());
    const auto us = [&](std::uint64_t nanos) { return static_cast<double>(nanos) / signIns / 1000.0; };
    state.counters["onTheSpotReaderUs"] = us(before.reader);
    state.counters["onTheSpotLeaveUs"] = us(before.leave);
    state.counters["pooledReaderUs"] = us(after.reader);
    state.counters["pooledLeaveUs"] = us(after.leave);
    state.counters["pooledKeeperUs"] = us(after.keeper);
    state.counters["readerOnTheSpotOverPooled"] =
        static_cast<double>(before.reader) / static_cast<double>(after.reader);
    state.counters["allOnTheSpotOverPooled"] = static_cast<double>(before.reader + before.leave) /
                                               static_cast<double>(after.reader + after.leave + after.keeper);
    const auto counts = pool.counts();
    state.counters["pooledMadeOnTake"] = static_cast<double>(counts.madeOnTake);
}
BENCHMARK(BM_SignInUplinkAtTwoThousand)->Unit(benchmark::kMicrosecond)->Iterations(signInsMeasured);

}  // namespace
}  // namespace rudodivo
