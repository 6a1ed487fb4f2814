// The hand-off of received uplink media from the intake to the inbound lanes:
// per datagram, the dispatcher's accepted audio action becomes lane work
// (registry look-up, InboundMediaWork) collected into one job vector per
// batch, submitted to the lanes, run there by InboundMediaWork::perform, and
// freed. The baseline gives the same frames to the same sessions in the same
// order on the intake's own thread: the action is made the same way and its
// frame accepted at once, with no look-up, job or lane.
//
// A round is one 20 ms tick of 100 talking consoles: one frame each, in
// batches of `batch` datagrams (the argument), with a pause after every
// batch of either side so that, as in the engine, the lane has gone idle
// before the next batch arrives. Both sides run in the same loop, the order
// alternating per round; each side's cost is the CPU time of the whole
// process (every thread: intake and lanes) over its part of the round.
// Sessions have no decoder, so the lane work left is the window's, and the
// difference shows the hand-off itself. Counters: cpu_ns_per_datagram of
// each side, the difference and the ratio.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/inbound_work_for_action.h"
#include "engine/media_dispatch_action.h"
#include "inbound/engine_playout_stream.h"
#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"
#include "inbound/inbound_session_registry.h"
#include "platform/clock.h"

namespace {

using namespace rudodivo;

constexpr int talkers = 100;
constexpr std::size_t opusFrameBytes = 120;  // a 20 ms voice frame at the uplink's rate
constexpr int lanes = 1;                     // two engine cores leave one lane
constexpr int lanePendingLimit = 4096;
constexpr uint64_t staleAfterNanos = 80'000'000;
constexpr auto pauseAfterBatch = std::chrono::microseconds(100);
constexpr std::uint64_t firstSessionID = 1000;

// CPU time (user + system) of every thread of the process so far.
std::chrono::nanoseconds processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

std::string userName(int talker)
{
    return "op" + std::to_string(talker);
}

std::shared_ptr<InboundMediaSession> windowOnlySession(int talker)
{
    return std::make_shared<InboundMediaSession>(userName(talker), firstSessionID + static_cast<std::uint64_t>(talker),
                                                 std::make_shared<EnginePlayoutStream>(), std::nullopt);
}

// The dispatcher's output for one talker's frame of round `round`: a fresh
// frame buffer, as the open of the datagram makes it.
DispatchAction::EnqueueAudio accepted(int talker, std::int64_t round)
{
    std::vector<std::uint8_t> opus(opusFrameBytes, static_cast<std::uint8_t>(talker + round));
    return DispatchAction::EnqueueAudio{userName(talker), firstSessionID + static_cast<std::uint64_t>(talker),
                                        std::move(opus),  round * InboundMediaSession::frameSamples,
                                        round * 0.02,     true};
}

struct Rig {
    std::vector<std::shared_ptr<InboundMediaSession>> direct;  // the baseline's sessions
    InboundSessionRegistry registry;                           // the hand-off's sessions
    std::vector<std::shared_ptr<InboundMediaSession>> handedOff;
    std::atomic<std::uint64_t> performed{0};
    InboundLaneExecutor executor{lanes, lanePendingLimit, staleAfterNanos, [this](InboundMediaWork& work) {
                                     work.perform();
                                     performed.fetch_add(1, std::memory_order_relaxed);
                                 }};

    Rig()
    {
        for (int talker = 0; talker < talkers; ++talker) {
            direct.push_back(windowOnlySession(talker));
            handedOff.push_back(windowOnlySession(talker));
            registry.insert(handedOff.back());
        }
    }

    void directRound(std::int64_t round, int batch)
    {
        for (int talker = 0; talker < talkers; ++talker) {
            DispatchAction::EnqueueAudio action = accepted(talker, round);
            direct[static_cast<std::size_t>(talker)]->accept(action.opus, action.position, action.arrivalSeconds,
                                                             action.keyed);
            if ((talker + 1) % batch == 0 || talker + 1 == talkers)
                std::this_thread::sleep_for(pauseAfterBatch);
        }
    }

    void handOffRound(std::int64_t round, int batch)
    {
        std::vector<InboundLaneExecutor::Job> jobs = executor.takeJobVector();
        uint64_t acceptedAt = SystemClock::shared().nowNanoseconds();
        for (int talker = 0; talker < talkers; ++talker) {
            DispatchAction::EnqueueAudio action = accepted(talker, round);
            const std::uint64_t sessionID = action.sessionID;
            if (std::optional<InboundMediaWork> work = inboundMediaWork(registry, std::move(action)))
                jobs.push_back(InboundLaneExecutor::Job{sessionID, acceptedAt, std::move(*work)});
            if ((talker + 1) % batch == 0 || talker + 1 == talkers) {
                executor.submit(std::move(jobs));
                std::this_thread::sleep_for(pauseAfterBatch);
                jobs = executor.takeJobVector();
                acceptedAt = SystemClock::shared().nowNanoseconds();
            }
        }
        const std::uint64_t expected = static_cast<std::uint64_t>(round + 1) * talkers;
        while (performed.load(std::memory_order_relaxed) < expected)
            std::this_thread::sleep_for(pauseAfterBatch);
    }

    bool sameFramesArrived() const
    {
        for (int talker = 0; talker < talkers; ++talker) {
            const auto i = static_cast<std::size_t>(talker);
            if (direct[i]->snapshot() != handedOff[i]->snapshot())
                return false;
        }
        return true;
    }
};

void BM_UplinkHandOffAgainstDirectAccept(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    Rig rig;
    std::chrono::nanoseconds directCpu{0};
    std::chrono::nanoseconds handOffCpu{0};
    std::int64_t round = 0;
    for (auto _ : state) {
        const bool directFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool direct = (side == 0) == directFirst;
            const auto before = processCpu();
            if (direct)
                rig.directRound(round, batch);
            else
                rig.handOffRound(round, batch);
            (direct ? directCpu : handOffCpu) += processCpu() - before;
        }
        ++round;
    }
    rig.executor.waitUntilIdle();
    if (!rig.sameFramesArrived())
        state.SkipWithError("the hand-off's sessions did not get the baseline's frames");
    const double datagrams = static_cast<double>(round) * talkers;
    const double directNs = static_cast<double>(directCpu.count()) / datagrams;
    const double handOffNs = static_cast<double>(handOffCpu.count()) / datagrams;
    state.counters["direct_cpu_ns_per_datagram"] = directNs;
    state.counters["handoff_cpu_ns_per_datagram"] = handOffNs;
    state.counters["added_cpu_ns_per_datagram"] = handOffNs - directNs;
    state.counters["ratio"] = directNs > 0 ? handOffNs / directNs : 0;
}
BENCHMARK(BM_UplinkHandOffAgainstDirectAccept)->Arg(4)->Arg(17)->Arg(100)->Iterations(2000);

}  // namespace
