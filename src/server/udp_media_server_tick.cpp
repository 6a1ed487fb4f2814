// The engine's 20 ms tick on the tick thread: the sessions, the program-feed
// inputs, the mix, the bridge outputs, the grouping of listeners by
// identical mix into one encode job each, and the hand-off of the jobs to
// the encode thread; once a second the private-talk notices.
//
// The mix lock is held from the mix to the end of the grouping: the mixes
// belong to the mix loop until its next change, which a control path makes
// under that lock (the lock guards the loop's changes, which are applied at
// once). Control paths hold it for a change and its transitions (a few
// statements), and the tick never waits on the network queue or the
// encoder.

#include <algorithm>

#include "server/engine_log.h"
#include "server/udp_media_server.h"

namespace rudodivo {
namespace {

// Once a second (50 ticks) the consoles hear who talks to them privately.
constexpr uint64_t privateTalkNoticeEveryTicks = 50;
// The diagnostic report every 5 s.
constexpr uint64_t diagnosticReportEveryTicks = 250;

uint64_t tickNanosBetween(uint64_t start, uint64_t end)
{
    return end >= start ? end - start : 0;
}

uint64_t tickMicrosBetween(uint64_t start, uint64_t end)
{
    return tickNanosBetween(start, end) / 1000;
}

void countDistinctMixes(EngineTickCounters& counters, int64_t mixes, int64_t members)
{
    counters.distinctMixes += mixes;
    counters.mixMembers += members;
    counters.lastDistinctMixes = mixes;
    counters.lastMixMembers = members;
}

bool isAudible(const float* samples)
{
    return std::any_of(samples, samples + ServerMixLoop::frameSamples, [](float s) { return s != 0.0f; });
}

// Reads the frame of every input the source has this tick into `buffers`
// and lists them in `frames`; returns how many were missed.
int64_t readFeedInputs(FeedFrameSource& source, std::span<const ServerMixLoop::ChannelInput> inputs,
                       std::vector<std::vector<float>>& buffers, std::vector<ServerMixLoop::ChannelFrame>& frames)
{
    frames.clear();
    if (buffers.size() < inputs.size())
        buffers.resize(inputs.size());
    int64_t misses = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<float>& buffer = buffers[i];
        buffer.assign(ServerMixLoop::frameSamples, 0.0f);
        if (source.readRawInput(inputs[i].deviceChannel, buffer))
            frames.push_back({inputs[i].channel, buffer});
        else
            ++misses;
    }
    return misses;
}

}  // namespace

void UDPMediaServer::runTick()
{
    const uint64_t t0 = clock_->nowNanoseconds();
    EngineTickScratch& scratch = tickScratch_;
    {
        LockGuard net(netLock_);
        scratch.longestNetWaitNanos =
            std::max(scratch.longestNetWaitNanos, tickNanosBetween(t0, clock_->nowNanoseconds()));
        const uint64_t version = dispatcher_.activeSessionsVersion();
        if (scratch.sessionsVersion != version) {
            dispatcher_.activeSessionsInto(scratch.sessions);
            scratch.sessionsVersion = version;
            scratch.sessionSlots.follow(scratch.sessions);
        }
    }
    uint64_t tick = 0;
    uint64_t mixStart = 0;
    {
        const uint64_t t1 = clock_->nowNanoseconds();
        LockGuard mix(mixLock_);
        const uint64_t held = clock_->nowNanoseconds();
        scratch.longestMixWaitNanos = std::max(scratch.longestMixWaitNanos, tickNanosBetween(t1, held));
        readFeedInputsLocked();
        mixStart = clock_->nowNanoseconds();
        mixLoop_->tick(scratch.ifbFrames, scratch.bridgeFrames);
        countTickLocked(mixStart, tickMicrosBetween(t1, held));
        writeBridgeOutputsLocked();
        hostedFeeds_->takeHostedFramesLocked(mixLoop_->hostedFeedFrameList());
        tick = tickCount_.fetch_add(1, std::memory_order_relaxed) + 1;
        groupListenersLocked();
        bench_.noteHold("tick-mix", held);
    }
    noteDownlinkTick(tick);
    bool publishActivity = false;
    {
        LockGuard mix(mixLock_);
        publishActivity = takeActivityPublicationLocked();
        const uint64_t now = clock_->nowNanoseconds();
        const uint64_t work = tickMicrosBetween(mixStart, now);
        tickCounters_.tickWorkMicros += work;
        bench_.recordWork(work);
        if (tickCounters_.lastTickEntryNanos != 0)
            tickCounters_.tickPeriodMicros += tickMicrosBetween(tickCounters_.lastTickEntryNanos, mixStart);
        tickCounters_.lastTickEntryNanos = mixStart;
    }
    if (publishActivity)
        postActivityPublication();
    scratch.jobs.handedOverAtNanos = clock_->nowNanoseconds();
    encodeWorker_->handoff().publish(scratch.jobs, tick);
    // After the hand-off, so the listeners' encode is not kept waiting.
    hostedFeeds_->run(scratch.sessions);
    if (tick % privateTalkNoticeEveryTicks == 0)
        sendPrivateTalkNotices();
    if (tick % diagnosticReportEveryTicks == 0)
        writeDiagnosticReport();
    scratch.durations.note(clock_->nowNanoseconds() - t0);
}

void UDPMediaServer::readFeedInputsLocked()
{
    EngineTickScratch& scratch = tickScratch_;
    scratch.ifbFrames.clear();
    scratch.bridgeFrames.clear();
    if (!feedSource_)
        return;
    feedSource_->beginTick();
    readFeedInputs(*feedSource_, mixLoop_->ifbInputs(), scratch.ifbBuffers, scratch.ifbFrames);
    const int64_t misses =
        readFeedInputs(*feedSource_, mixLoop_->bridgeInputs(), scratch.bridgeBuffers, scratch.bridgeFrames);
    tickCounters_.diagBridgeReads += static_cast<int64_t>(scratch.bridgeFrames.size());
    tickCounters_.diagBridgeReadFails += misses;
}

void UDPMediaServer::countTickLocked(uint64_t mixStartNanos, uint64_t lockWaitMicros)
{
    EngineTickCounters& counters = tickCounters_;
    counters.lockWaitMicros += lockWaitMicros;
    counters.lockWaitMax = std::max(counters.lockWaitMax, lockWaitMicros);
    const uint64_t mixMicros = tickMicrosBetween(mixStartNanos, clock_->nowNanoseconds());
    counters.mixMicros += mixMicros;
    counters.mixMax = std::max(counters.mixMax, mixMicros);
    ++counters.ticks;
    const auto mixes = mixLoop_->matrix().listenerMixes();
    counters.mixCount = static_cast<int64_t>(mixes.size());
    counters.keyed = mixLoop_->benchKeyedCount();
    // Listeners of one signature share their samples: each buffer counts once.
    int64_t audible = 0;
    const float* previous = nullptr;
    for (const auto& mix : mixes) {
        if (mix.samples != previous && isAudible(mix.samples))
            ++audible;
        previous = mix.samples;
    }
    counters.audibleCount = audible;
}

void UDPMediaServer::writeBridgeOutputsLocked()
{
    if (!bridgeSink_)
        return;
    for (const auto& frame : mixLoop_->bridgeOutputFrames()) {
        if (frame.outputChannel >= 0)
            bridgeSink_->writeFrame(frame.outputChannel, {frame.samples, ServerMixLoop::frameSamples});
    }
}

void UDPMediaServer::groupListenersLocked()
{
    EngineTickScratch& scratch = tickScratch_;
    const uint64_t start = clock_->nowNanoseconds();
    const RoutingMatrix& matrix = mixLoop_->matrix();
    for (const auto& mix : matrix.listenerMixes()) {
        const auto slot = static_cast<size_t>(mix.userSlot);
        if (scratch.mixBySlot.size() <= slot)
            scratch.mixBySlot.resize(slot + 1, nullptr);
        scratch.mixBySlot[slot] = &mix;
    }
    scratch.listeners.clear();
    scratch.listenerMixes.clear();
    for (size_t i = 0; i < scratch.sessions.size(); ++i) {
        ListenerGrouping::Listener listener;
        const RoutingMatrix::ListenerMix* mix = nullptr;
        const int slot = sessionSlotLocked(i);
        if (slot >= 0 && static_cast<size_t>(slot) < scratch.mixBySlot.size()) {
            mix = scratch.mixBySlot[static_cast<size_t>(slot)];
            if (mix != nullptr)
                listener = {mix->samples, mix->signature};
        }
        scratch.listeners.push_back(listener);
        scratch.listenerMixes.push_back(mix);
    }
    for (const auto& mix : matrix.listenerMixes())
        scratch.mixBySlot[static_cast<size_t>(mix.userSlot)] = nullptr;

    const auto result = scratch.grouping.group(scratch.listeners, bench_.instrumented());
    scratch.jobs.clear();
    int64_t members = 0;
    for (const auto& group : result.groups) {
        EncodeJob& job = scratch.jobs.addKeepingPcm();
        takeMixLocked(*scratch.listenerMixes[group.representative], job.pcm);
        for (const size_t member : group.members)
            job.members.push_back(scratch.sessions[member].sessionID);
        members += static_cast<int64_t>(group.members.size());
    }
    countDistinctMixes(tickCounters_, static_cast<int64_t>(result.groups.size()), members);
    if (result.signatureMismatches > 0) {
        const int64_t before = tickCounters_.clusterMismatches;
        tickCounters_.clusterMismatches += result.signatureMismatches;
        // The first five mismatches in the engine's life are logged.
        if (before < 5) {
            engineLog(LogLevel::error, "CLUSTER MISMATCH: " + scratch.sessions[result.firstMismatch].username +
                                           " shares a signature with " +
                                           scratch.sessions[result.firstMismatchRepresentative].username +
                                           " but NOT its samples");
        }
    }
    const uint64_t micros = tickMicrosBetween(start, clock_->nowNanoseconds());
    tickCounters_.clusterMicros += micros;
    tickCounters_.clusterMax = std::max(tickCounters_.clusterMax, micros);
}

// The job's frame and the mix loop's swap storage: the mix reaches the
// encode thread without a copy, and the frame the job held (given back by
// the hand-off, so the encode thread is done with it) takes the next mix.
// A job's first frame is a copy.
void UDPMediaServer::takeMixLocked(const RoutingMatrix::ListenerMix& mix, std::vector<float>& pcm)
{
    if (!mixLoop_->handOverListenerFrame(mix, pcm))
        pcm.assign(mix.samples, mix.samples + ServerMixLoop::frameSamples);
}

// The mix's user slot of the tick's session `index`, looked up by name until
// the mix has one and remembered from then on (slots are never reused).
int UDPMediaServer::sessionSlotLocked(size_t index)
{
    EngineTickScratch& scratch = tickScratch_;
    int& slot = scratch.sessionSlots.slot(index);
    if (slot < 0) {
        if (const auto found = mixLoop_->matrix().findUserSlot(scratch.sessions[index].username))
            slot = *found;
    }
    return slot;
}

bool UDPMediaServer::takeActivityPublicationLocked()
{
    // Bridge and IFB inputs turn channels active from the audio itself; the
    // talk keys report their own changes where they are made. The talker
    // map is compared on the network queue, not on the tick.
    if (!feedSource_ || activityPublicationPending_)
        return false;
    activityPublicationPending_ = true;
    return true;
}

void UDPMediaServer::postActivityPublication()
{
    const std::weak_ptr<UDPMediaServer> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        std::optional<std::map<Uuid, std::set<std::string>>> map;
        {
            LockGuard mix(self->mixLock_);
            self->activityPublicationPending_ = false;
            map = self->activeChannelsTransition();
        }
        if (map)
            self->raise(ServerEvent::ActiveChannelsChanged{std::move(*map)});
    });
}

void UDPMediaServer::noteDownlinkTick(uint64_t tick)
{
    EngineTickScratch& scratch = tickScratch_;
    LockGuard guard(downlinkLock_);
    if (downlinkTicks_.version() != scratch.sessionsVersion)
        downlinkTicks_.restart(scratch.sessionsVersion.value_or(0), scratch.sessions, lastDownlinkTick_);
    // Every session with a mix is a member of the job for that mix.
    for (size_t i = 0; i < scratch.listeners.size(); ++i) {
        if (scratch.listeners[i].mix != nullptr)
            downlinkTicks_.stamp(i, tick);
    }
    lastPublishedTick_ = tick;
}

void UDPMediaServer::sendPrivateTalkNotices()
{
    std::vector<Notice> notices;
    {
        LockGuard net(netLock_);
        LockGuard mix(mixLock_);
        for (const Session& session : tickScratch_.sessions) {
            if (auto target = mixLoop_->privateTalkTarget(session.username)) {
                if (auto notice = privateFromNoticeLocked(*target, session.username))
                    notices.push_back(std::move(*notice));
            }
        }
    }
    if (!notices.empty())
        sendBatch(std::move(notices));
}

int64_t UDPMediaServer::droppedStaleTicks() const
{
    return encodeWorker_ ? encodeWorker_->handoff().droppedStaleTicks() : 0;
}

int64_t UDPMediaServer::encodedBatches() const
{
    return encodeWorker_ ? encodeWorker_->encodedBatches() : 0;
}

HostedFeedTick::FeedTotals UDPMediaServer::feedTotals(int feed) const
{
    LockGuard mix(mixLock_);
    return hostedFeeds_->totalsLocked(feed);
}

DownlinkCounters UDPMediaServer::downlinkCounters() const
{
    return downlinkSender_->counters();
}

}  // namespace rudodivo
