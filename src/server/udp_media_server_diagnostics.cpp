// The engine's 5 s diagnostic report (its figures gathered by the tick thread
// every 250 ticks, its lines made and written to the log on the diagnostic
// log queue) and the figures of the bench timer's BENCH line.

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "net/socket_wire.h"
#include "server/descriptor_limit.h"
#include "server/engine_log.h"
#include "server/udp_media_server.h"

namespace rudodivo {
namespace {

const std::string diagSeparator = " \u00b7 ";

std::string cadenceLine(uint64_t elapsedNanos)
{
    char milliseconds[32];
    // Rounds to whole milliseconds: 5003400000 ns is 5003.4 ms and prints as "5003". The largest
    // uint64_t value comes to 14 digits here, so the buffer is ample.
    std::snprintf(milliseconds, sizeof milliseconds, "%.0f", static_cast<double>(elapsedNanos) / 1e6);
    return std::string("DIAG tick cadence: 250 ticks in ") + milliseconds + " ms";
}

std::string computeLine(const TickDurationHistogram& durations, uint64_t missed, const TickStallFigures& stalls)
{
    const auto n = [](auto value) { return std::to_string(value); };
    // Integer division drops the rest, so 1999 ns prints as "1us" and a wait under a microsecond
    // as "0us".
    const auto us = [](uint64_t nanos) { return std::to_string(nanos / 1000) + "us"; };
    return "DIAG tick compute: p50 " + n(durations.percentileMS(0.5)) + " ms" + diagSeparator + "p95 " +
           n(durations.percentileMS(0.95)) + " ms" + diagSeparator + "p99 " + n(durations.percentileMS(0.99)) + " ms" +
           diagSeparator + "max " + n(durations.maxNanos() / 1000) + " us" + diagSeparator + "over-budget " +
           n(durations.overBudget()) + "/" + n(durations.total()) + diagSeparator + "missed " + n(missed) +
           diagSeparator + "tickNetWaitMax=" + us(stalls.tickNetWait) + " tickMixWaitMax=" + us(stalls.tickMixWait) +
           " wakeLateMax=" + us(stalls.wakeLateness) + " encodeTakeWaitMax=" + us(stalls.encodeTakeWait) +
           " encodeStageMax=" + us(stalls.encodeStage) + " encodeNetWaitMax=" + us(stalls.encodeNetWait);
}

}  // namespace

// Must run on the tick thread, whose scratch it reads and resets without a lock. The net and mix
// locks are taken one after the other in short holds, so the figures come from slightly different
// moments, and no text is written to the log while either is held.
void UDPMediaServer::writeDiagnosticReport()
{
    EngineTickScratch& scratch = tickScratch_;
    const uint64_t now = clock_->nowNanoseconds();
    DiagnosticReportWindow::Figures figures;
    std::unordered_map<uint64_t, int64_t> sentBySession;
    {
        LockGuard net(netLock_);
        figures.roamsTotal = dispatcher_.stats().roams;
        // Totals of sessions that have ended are read one last time here.
        sentBySession = downlinkSessions_.sentFramesBySession();
        // Entries of sessions that are no longer active are erased, so the map does not grow with
        // each session that has come and gone.
        std::erase_if(diagSentAudioFramesBySession_,
                      [&](const auto& entry) REQUIRES(netLock_) { return !dispatcher_.activeSession(entry.first); });
    }
    // Zero means that no report has been made yet. The first one has no earlier time to measure
    // from and so leaves out the cadence line.
    if (scratch.diagLastReportNanos != 0)
        figures.headLines.push_back(cadenceLine(now - scratch.diagLastReportNanos));
    scratch.diagLastReportNanos = now;
    // With no durations recorded the line is left out and the stall figures are not taken either,
    // so the longest waits carry over to the next report. The line must be made before the reset
    // empties the histogram.
    if (scratch.durations.total() > 0) {
        figures.headLines.push_back(
            computeLine(scratch.durations, tick_ ? tick_->missedDeadlines() : 0, takeStallFigures()));
        scratch.durations.reset();
    }
    figures.sentAudioFrames.reserve(scratch.sessions.size());
    for (const Session& session : scratch.sessions) {
        // A session without a total of sent frames is left out of the report rather than shown
        // with zero.
        if (const auto found = sentBySession.find(session.sessionID); found != sentBySession.end())
            figures.sentAudioFrames.push_back({session.username, session.sessionID, found->second});
    }
    {
        LockGuard mix(mixLock_);
        figures.middleLines = feedLinesLocked();
    }
    // Called after the block above has released mixLock_, because gatherUplinkUsers takes that
    // lock itself.
    figures.uplinkUsers = gatherUplinkUsers();
    // A full server's report is a thousand lines: making them, and handing
    // them to the system log, takes milliseconds that the tick cannot spare.
    diagnosticLogQueue_->async([window = diagnosticWindow_, figures = std::move(figures)]() mutable {
        // The job owns its figures and reaches the report window through its own capture, not
        // through the server object. The lambda is mutable so that the figures can be moved on
        // into finish.
        for (const auto& line : window->finish(std::move(figures)))
            engineLog(LogLevel::info, line);
    });
}

// The caller holds mixLock_, which guards the counters and subscriptions read here. The order in
// which lines are appended is their order in the report.
std::vector<std::string> UDPMediaServer::feedLinesLocked()
{
    std::vector<std::string> lines;
    EngineTickCounters& counters = tickCounters_;
    if (counters.diagBridgeReads > 0 || counters.diagBridgeReadFails >= 1) {
        lines.push_back("DIAG bridge input: reads " + std::to_string(counters.diagBridgeReads) + ", misses " +
                        std::to_string(counters.diagBridgeReadFails) + " /250 ticks");
    }
    // Cleared even when no line was made, so that the next report counts only its own ticks.
    counters.diagBridgeReads = 0;
    counters.diagBridgeReadFails = 0;
    for (auto& line : hostedFeeds_->diagLinesLocked())
        lines.push_back(std::move(line));
    if (!feedSubscriptions_.empty()) {
        std::vector<std::string> entries;
        for (const auto& [sessionID, feed] : feedSubscriptions_)
            entries.push_back("s" + std::to_string(sessionID) + "\u2192feed" + std::to_string(feed + 1));
        // Sorted as text, not by number, which keeps the order steady from report to report:
        // sessions 2 and 10 on feed index 0 give "s10→feed1 s2→feed1".
        std::sort(entries.begin(), entries.end());
        std::string line = "DIAG feed subs:";
        for (const auto& entry : entries)
            line += " " + entry;
        lines.push_back(std::move(line));
    }
    // The feed source and the bridge sink are both optional; one that is absent adds no lines.
    if (feedSource_) {
        for (auto& line : feedSource_->diagLines())
            lines.push_back(std::move(line));
    }
    if (bridgeSink_) {
        for (auto& line : bridgeSink_->diagLines())
            lines.push_back(std::move(line));
    }
    return lines;
}

// Reads each longest wait and starts it afresh, so a maximum belongs to one report. Calling this
// from a second place would take peaks away from the report. It uses the scratch without a lock
// and so belongs on the tick thread.
TickStallFigures UDPMediaServer::takeStallFigures()
{
    EngineTickScratch& scratch = tickScratch_;
    TickStallFigures figures;
    figures.tickNetWait = std::exchange(scratch.longestNetWaitNanos, 0);
    figures.tickMixWait = std::exchange(scratch.longestMixWaitNanos, 0);
    // The tick and the encode worker may be absent, and their figures are then zero.
    figures.wakeLateness = tick_ ? tick_->takeLongestWakeLatenessNanos() : 0;
    figures.encodeTakeWait = encodeWorker_ ? encodeWorker_->takeLongestTakeWaitNanos() : 0;
    figures.encodeStage = encodeWorker_ ? encodeWorker_->takeLongestStageNanos() : 0;
    figures.encodeNetWait = downlinkSender_->takeLongestNetWaitNanos();
    return figures;
}

// The users listed are those for whom the mix loop has a count of concealed samples; a user known
// only from the inbound snapshots or the session list does not appear. Takes mixLock_ itself, so
// the caller must not hold it.
std::map<std::string, UplinkReport::User> UDPMediaServer::gatherUplinkUsers() const
{
    const EngineTickScratch& scratch = tickScratch_;
    // Taken before the mix lock, so that copying the snapshots does not lengthen that hold.
    const auto inbound = inboundSessions_.snapshotsByUser();
    // Counted in one pass: a search of every session for every user would
    // take a full server's tick milliseconds.
    std::unordered_map<std::string_view, int> sessionsByUser;
    // The keys are views of the usernames in the scratch, so that list must stay unchanged while
    // the map is in use. Three sessions of one user leave a count of 3.
    for (const Session& session : scratch.sessions)
        ++sessionsByUser[session.username];
    std::map<std::string, UplinkReport::User> users;
    LockGuard mix(mixLock_);
    for (const auto& [user, concealed] : mixLoop_->metricsOnTickThread().concealedSamples) {
        UplinkReport::User& figures = users[user];
        figures.concealedSamples = concealed;
        // A user without an inbound snapshot keeps the default figures.
        if (const auto found = inbound.find(user); found != inbound.end()) {
            figures.arrivedFrames = found->second.arrivedFrames;
            figures.duplicateFrames = found->second.duplicateFrames;
            figures.decodeFailFrames = found->second.decodeFailFrames;
        }
        if (const auto found = sessionsByUser.find(user); found != sessionsByUser.end())
            figures.sessions = found->second;
        // A media path can exist before or without its stream; playout figures are filled in only
        // when there is one.
        if (const auto path = mediaPaths_.find(user); path != mediaPaths_.end() && path->second.stream) {
            const auto playout = path->second.stream->diagnostics();
            figures.playout = UplinkReport::Playout{playout.lateDroppedFrames, playout.fillFrames, playout.targetFrames,
                                                    playout.appliedRatioPpm};
        }
    }
    return users;
}

// Gathers from several owners, each lock taken in turn and none inside another here. The figures
// of one line may therefore be a little apart in time.
BenchMixStats UDPMediaServer::benchMixStats() const
{
    BenchMixFigures figures;
    PeerSet addresses;
    MediaDispatchEngine::Stats stats;
    {
        LockGuard net(netLock_);
        for (const Session& session : dispatcher_.transportSessions()) {
            // The address is copied into the set, because the pointer leads into the dispatcher's
            // state, which is only to be read under netLock_.
            if (const std::string* address = dispatcher_.sessionAddress(session.sessionID))
                addresses.insert(*address);
        }
        stats = dispatcher_.stats();
    }
    const auto wire = currentWire();
    figures.flowCount = wire->flowCount();
    figures.anonymousFlowCount = wire->anonymousFlowCount(addresses);
    const auto lanes = inboundExecutor_->totals();
    figures.laneCount = static_cast<int64_t>(inboundExecutor_->laneCount());
    figures.lanePeak = static_cast<int64_t>(lanes.deepestPending);
    figures.laneDropped = static_cast<int64_t>(lanes.droppedByBackpressure);
    figures.laneStale = static_cast<int64_t>(lanes.droppedStale);
    figures.rateLimitDrops = stats.rateLimitDrops;
    figures.cryptoDropsPreSession = stats.cryptoDropsPreSession;
    figures.audioFramesIn = stats.audioFramesIn;
    figures.rateDropsLogin = stats.rateDropsLogin;
    figures.rateDropsQuarantine = stats.rateDropsQuarantine;
    figures.rateDropsMedia = stats.rateDropsMedia;
    {
        // The three inbound sums are read in one hold, so waiting and work times match the packet
        // count beside them.
        LockGuard hold(benchHoldLock_);
        figures.inboundPackets = benchInboundPackets_;
        figures.inboundWaitMicros = benchInboundWaitMicros_;
        figures.inboundWorkMicros = benchInboundWorkMicros_;
    }
    const DownlinkCounters downlink = downlinkSender_->counters();
    figures.downlinkSent = downlink.sent;
    figures.downlinkLost = downlink.lost;
    figures.encodeMicros = downlink.encodeMicros;
    figures.sealMicros = downlink.sealMicros;
    figures.sealMax = downlink.sealMax;
    figures.writeMicros = downlink.writeMicros;
    figures.aeadMicros = downlink.aeadMicros;
    figures.fecMicros = downlink.fecMicros;
    figures.droppedStaleTicks = droppedStaleTicks();
    figures.missedDeadlines = tick_ ? static_cast<int64_t>(tick_->missedDeadlines()) : 0;
    figures.openFileLimit = static_cast<int64_t>(softDescriptorLimit());

    // Held until the return, so the tick and routing counters, and those passed directly in the
    // result, are read in a single hold.
    LockGuard mix(mixLock_);
    // Only a socket wire offers these summaries; with another kind of wire the refusals text keeps
    // its default.
    if (const auto* socketWire = dynamic_cast<const SocketWire*>(wire.get())) {
        const std::string failures = socketWire->writeFailureSummary();
        const std::string backlog = socketWire->backlogSummary();
        // Joins the two with a space only when both have text: "a" and "b" give "a b", one alone
        // stands without a stray space, and two empty ones give an empty text.
        figures.refusals = failures.empty() ? backlog : backlog.empty() ? failures : failures + " " + backlog;
    }
    const EngineTickCounters& counters = tickCounters_;
    figures.clusterMismatches = counters.clusterMismatches;
    figures.socketCount = lastSocketCount_;
    figures.lockWaitMicros = counters.lockWaitMicros;
    figures.lockWaitMax = counters.lockWaitMax;
    figures.egressSummary = bench_.egressSummary();
    figures.holdSummary = bench_.holdSummary();
    figures.keepaliveMicros = bench_.keepaliveMicros();
    figures.ticks = counters.ticks;
    figures.mixMicros = counters.mixMicros;
    figures.mixMax = counters.mixMax;
    figures.clusterMicros = counters.clusterMicros;
    figures.clusterMax = counters.clusterMax;
    figures.distinctMixes = counters.distinctMixes;
    figures.mixMembers = counters.mixMembers;
    figures.tickWorkMicros = counters.tickWorkMicros;
    figures.tickPeriodMicros = counters.tickPeriodMicros;
    figures.workMax = bench_.workMax();
    figures.workHistogram = bench_.workHistogram();
    figures.routingApplies = routingApplyCounters_.applies;
    figures.routingApplyMicros = routingApplyCounters_.applyMicros;
    figures.routingApplyMax = routingApplyCounters_.applyMax;
    figures.routingWaitMicros = routingApplyCounters_.waitMicros;
    figures.routingWaitMax = routingApplyCounters_.waitMax;
    // Five counters are returned as numbers, and the rest of the figures go out as the text made
    // by benchDropsText.
    return BenchMixStats{counters.mixCount,          counters.audibleCount,   counters.keyed,
                         counters.lastDistinctMixes, counters.lastMixMembers, benchDropsText(figures)};
}

}  // namespace rudodivo
