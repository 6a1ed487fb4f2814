// The intake of received datagrams: each is offered to the readiness-probe
// session and, when the probe does not take it, goes to the dispatcher under
// the network lock; received media becomes work for the sender's inbound lane,
// submitted once per batch, and every other action is performed at once.

#include "server/udp_media_server.h"

#include <mutex>
#include <optional>

#include "engine/inbound_work_for_action.h"

namespace rudodivo {
namespace {

// The session of a media action, which keys its lane.
uint64_t laneKey(const MediaDispatchAction& action)
{
    if (const auto* audio = std::get_if<DispatchAction::EnqueueAudio>(&action))
        return audio->sessionID;
    return std::get<DispatchAction::FecUplinkParity>(action).sessionID;
}

// The stages of fetching the opening state of the datagrams after the i-th
// ahead, a datagram apart (see MediaDispatchEngine::prefetchOpen); under the
// network lock.
void prefetchOpensAhead(const MediaDispatchEngine& dispatcher, const std::vector<InboundDatagram>& batch, std::size_t i)
{
    using Stage = MediaDispatchEngine::OpenAhead;
    if (i + 3 < batch.size())
        dispatcher.prefetchOpen(batch[i + 3].datagram, Stage::session);
    if (i + 2 < batch.size())
        dispatcher.prefetchOpen(batch[i + 2].datagram, Stage::keys);
    if (i + 1 < batch.size())
        dispatcher.prefetchOpen(batch[i + 1].datagram, Stage::context);
}

uint64_t microsBetween(uint64_t from, uint64_t to)
{
    return to > from ? (to - from) / 1000 : 0;
}

// The bench hold labels of the intake: one datagram under the network lock,
// and one of its actions performed.
constexpr std::string_view inboundHold = "inbound";
constexpr std::string_view performHold = "perform";

}  // namespace

void UDPMediaServer::process(const std::vector<InboundDatagram>& batch)
{
    // One reading of each clock for the batch: its datagrams arrived together.
    const uint64_t acceptedAt = clock_->nowNanoseconds();
    const double arrival = engineSecondsAt(acceptedAt);
    const auto wallNow = wallClock_();
    std::vector<InboundLanes::Job> jobs = inboundExecutor_->takeJobVector();
    jobs.reserve(batch.size());
    // One vector for the whole batch: each datagram's actions are appended,
    // carried out and cleared, so its storage is made once per batch.
    MediaDispatchEngine::Actions actions;
    IntakeFigures figures;
    // The clock reads of the timing are kept few: a datagram starts where the
    // one before ended when that one only queued lane work, and an untaken
    // lock is entered without a reading (its wait is nil).
    uint64_t start = acceptedAt;
    bool startKnown = true;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& [datagram, address] = batch[i];
        const uint64_t t0 = startKnown ? start : clock_->nowNanoseconds();
        uint64_t t1 = t0;
        std::optional<ProbeMediaSession::Consumed> probe;
        actions.clear();
        {
            if (!netLock_.try_lock()) {
                netLock_.lock();
                t1 = clock_->nowNanoseconds();
            }
            LockGuard guard(netLock_, std::adopt_lock);
            prefetchOpensAhead(dispatcher_, batch, i);
            const std::optional<EngineIdentity>& identity = dispatcher_.identity();
            probe = probeSession_.handle(datagram, address, identity ? &*identity : nullptr, wallNow);
            if (!probe)
                dispatcher_.handle(datagram, address, arrival, actions);
        }
        if (probe) {
            if (probe->reply)
                send(Notice{std::move(*probe->reply), address});
            startKnown = false;
            continue;
        }
        const uint64_t t2 = clock_->nowNanoseconds();
        figures.waitMicros += microsBetween(t0, t1);
        figures.workMicros += microsBetween(t1, t2);
        figures.packets += 1;
        bench_.noteHold(inboundHold, t0);
        start = t2;
        startKnown = true;
        for (auto& action : actions) {
            if (auto work = inboundMediaWork(action)) {
                jobs.push_back(InboundLanes::Job{laneKey(action), acceptedAt, std::move(*work)});
            } else {
                // Read only for the hold figures, which only bench telemetry keeps.
                const uint64_t performedFrom = bench_.instrumented() ? clock_->nowNanoseconds() : 0;
                perform(action);
                bench_.noteHold(performHold, performedFrom);
                startKnown = false;
            }
        }
    }
    addIntakeFigures(figures);
    inboundExecutor_->submit(std::move(jobs));
}

void UDPMediaServer::addIntakeFigures(const IntakeFigures& figures)
{
    if (figures.packets == 0)
        return;
    LockGuard guard(benchHoldLock_);
    benchInboundWaitMicros_ += figures.waitMicros;
    benchInboundWorkMicros_ += figures.workMicros;
    benchInboundPackets_ += figures.packets;
}

bool UDPMediaServer::configureProbe(const std::optional<AdminConfig>& config)
{
    LockGuard guard(netLock_);
    probeSession_.configure(config, deployment_.cloudTicketKeys);
    return probeSession_.authorization().has_value();
}

std::optional<InboundMediaWork> UDPMediaServer::inboundMediaWork(MediaDispatchAction& action) const
{
    if (auto* audio = std::get_if<DispatchAction::EnqueueAudio>(&action))
        return rudodivo::inboundMediaWork(inboundSessions_, std::move(*audio));
    if (auto* parity = std::get_if<DispatchAction::FecUplinkParity>(&action))
        return rudodivo::inboundMediaWork(inboundSessions_, std::move(*parity));
    return std::nullopt;
}

PeerSet UDPMediaServer::establishedPeerSet() const
{
    LockGuard guard(netLock_);
    PeerSet peers;
    for (auto& address : dispatcher_.authenticatedAddresses())
        peers.insert(address);
    for (auto& address : dispatcher_.handshakeAddresses())
        peers.insert(address);
    return peers;
}

MediaDispatchEngine::Stats UDPMediaServer::dispatcherStats() const
{
    LockGuard guard(netLock_);
    return dispatcher_.stats();
}

int UDPMediaServer::lastSocketCount() const
{
    LockGuard guard(mixLock_);
    return lastSocketCount_;
}

uint64_t UDPMediaServer::benchInboundPackets() const
{
    LockGuard guard(benchHoldLock_);
    return benchInboundPackets_;
}

bool UDPMediaServer::hasMediaPath(const std::string& user) const
{
    LockGuard guard(mixLock_);
    return mediaPaths_.contains(user);
}

std::size_t UDPMediaServer::inboundSessionCount() const
{
    return inboundSessions_.size();
}

}  // namespace rudodivo
