#pragma once

// What the engine's 20 ms tick keeps between ticks.
//
// EngineTickCounters: the bench and diagnostic counters the tick writes and
// the bench timer reads; guarded by the engine's mix lock. Times in
// microseconds unless named otherwise.
//
// EngineTickScratch: the tick thread's own storage, reused every tick so a
// steady tick allocates nothing: the session list, the listeners' mixes,
// the grouping, the encode batch and the input frames read from the
// program-feed source; and the state of the 5 s diagnostic report, which
// runs on the tick thread too.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/session.h"
#include "mix/server_mix_loop.h"
#include "server/encode_job.h"
#include "server/listener_grouping.h"
#include "server/tick_duration_histogram.h"
#include "server/tick_session_slots.h"

namespace rudodivo {

struct EngineTickCounters {
    int64_t ticks = 0;
    int64_t mixCount = 0;      // mixes of the last tick
    int64_t audibleCount = 0;  // of those, mixes with a sample that is not 0
    int64_t keyed = 0;         // senders keyed at the last tick
    // Encode jobs the grouping made (one per distinct mix) and the listeners
    // in them: totals over all ticks, and those of the last tick.
    int64_t distinctMixes = 0;
    int64_t mixMembers = 0;
    int64_t lastDistinctMixes = 0;
    int64_t lastMixMembers = 0;
    int64_t clusterMismatches = 0;
    uint64_t lockWaitMicros = 0;
    uint64_t lockWaitMax = 0;
    uint64_t mixMicros = 0;
    uint64_t mixMax = 0;
    uint64_t clusterMicros = 0;
    uint64_t clusterMax = 0;
    uint64_t tickWorkMicros = 0;
    uint64_t tickPeriodMicros = 0;
    uint64_t lastTickEntryNanos = 0;  // 0 before the first tick
    int64_t diagBridgeReads = 0;
    int64_t diagBridgeReadFails = 0;
};

// The longest waits of one diagnostic window behind the tick and the
// encode stage, in nanoseconds: what held up a late or lost tick.
struct TickStallFigures {
    uint64_t tickNetWait = 0;     // the tick, for the network lock
    uint64_t tickMixWait = 0;     // the tick, for the mix lock
    uint64_t wakeLateness = 0;    // the tick thread's wake-up past its deadline
    uint64_t encodeTakeWait = 0;  // a batch, for the encode thread to take it
    uint64_t encodeStage = 0;     // a batch, from the hand-over to the wire
    uint64_t encodeNetWait = 0;   // the encode thread, for the network lock
};

struct EngineTickScratch {
    // The dispatcher's active sessions, copied again only when their version
    // has moved (none: not copied yet).
    std::vector<Session> sessions;
    std::optional<uint64_t> sessionsVersion;
    // Per session, in session order: its user slot in the mix.
    TickSessionSlots sessionSlots;
    // The tick's mix of each user slot (null: none), for the slot's sessions.
    std::vector<const RoutingMatrix::ListenerMix*> mixBySlot;
    // Per session, in session order: its mix for the grouping, and the mix
    // loop's record of it (null: none).
    std::vector<ListenerGrouping::Listener> listeners;
    std::vector<const RoutingMatrix::ListenerMix*> listenerMixes;
    ListenerGrouping grouping;
    EncodeJobBatch jobs;
    // Input frames read from the program-feed source, one buffer per input.
    std::vector<std::vector<float>> ifbBuffers;
    std::vector<std::vector<float>> bridgeBuffers;
    std::vector<ServerMixLoop::ChannelFrame> ifbFrames;
    std::vector<ServerMixLoop::ChannelFrame> bridgeFrames;

    // The diagnostic report's state.
    TickDurationHistogram durations;
    // The tick's longest waits for the network and the mix lock in the
    // report's window, in nanoseconds.
    uint64_t longestNetWaitNanos = 0;
    uint64_t longestMixWaitNanos = 0;
    uint64_t diagLastReportNanos = 0;  // 0 before the first report
};

}  // namespace rudodivo
