#pragma once

// The figures of one BENCH line and the text that summarises them. The media
// server gathers the figures from its counters, its dispatcher, its wire and
// its lanes (each under its own lock) and formats them here; the 5 s bench
// timer logs "BENCH <sessions> sessions · <drops>".
//
// Units: every *Micros field is microseconds and is shown in milliseconds
// (divided by 1000, rounded down); all numbers are plain decimal integers.

#include <cstdint>
#include <string>

#include "server/bench_telemetry.h"

namespace rudodivo {

struct BenchMixFigures {
    int64_t clusterMismatches = 0;
    int64_t flowCount = 0;
    int64_t anonymousFlowCount = 0;
    // The socket wire's write-failure and backlog summaries, those that are
    // not empty joined by a space; empty on the listener wire.
    std::string refusals;
    int64_t socketCount = 0;
    int64_t openFileLimit = 0;  // 0 when it cannot be read
    int64_t downlinkSent = 0;
    int64_t downlinkLost = 0;
    uint64_t lockWaitMicros = 0;
    uint64_t lockWaitMax = 0;
    std::string egressSummary;
    int64_t droppedStaleTicks = 0;
    uint64_t inboundPackets = 0;
    uint64_t inboundWaitMicros = 0;
    uint64_t inboundWorkMicros = 0;
    int64_t laneCount = 0;
    int64_t lanePeak = 0;
    int64_t laneDropped = 0;
    int64_t laneStale = 0;
    std::string holdSummary;
    int64_t audioFramesIn = 0;
    int64_t rateDropsLogin = 0;
    int64_t rateDropsQuarantine = 0;
    int64_t rateDropsMedia = 0;
    int64_t rateLimitDrops = 0;
    int64_t cryptoDropsPreSession = 0;
    int64_t ticks = 0;
    uint64_t encodeMicros = 0;
    uint64_t sealMicros = 0;
    uint64_t writeMicros = 0;
    uint64_t aeadMicros = 0;
    uint64_t fecMicros = 0;
    uint64_t mixMicros = 0;
    uint64_t clusterMicros = 0;
    // Encode jobs (one per distinct mix) and the listeners in them, summed
    // over every tick.
    int64_t distinctMixes = 0;
    int64_t mixMembers = 0;
    uint64_t tickWorkMicros = 0;
    uint64_t tickPeriodMicros = 0;
    int64_t missedDeadlines = 0;
    uint64_t workMax = 0;
    uint64_t mixMax = 0;
    uint64_t clusterMax = 0;
    uint64_t sealMax = 0;
    // Housekeeping's keepalive passes so far: sealing and sending.
    uint64_t keepaliveMicros = 0;
    int64_t routingApplies = 0;
    uint64_t routingApplyMicros = 0;
    uint64_t routingApplyMax = 0;
    uint64_t routingWaitMicros = 0;
    uint64_t routingWaitMax = 0;
    BenchTelemetry::WorkHistogram workHistogram{};
};

// What the bench timer reads after each BENCH interval.
struct BenchMixStats {
    int64_t mixes = 0;
    int64_t audible = 0;
    int64_t keyed = 0;
    // Distinct mixes (encode jobs) of the last tick and the listeners in them.
    int64_t distinctMixes = 0;
    int64_t mixMembers = 0;
    std::string drops;
};

std::string benchDropsText(const BenchMixFigures& figures);

// "BENCH <sessions> sessions · <drops>".
std::string benchLine(int64_t sessions, const std::string& drops);

}  // namespace rudodivo
