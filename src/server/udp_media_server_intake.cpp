// The intake of received datagrams: each is offered to the readiness-probe
// session and, when the probe does not take it, goes to the dispatcher under
// the network lock; received media becomes work for the sender's inbound lane,
// submitted once per batch, and every other action is performed at once.

#include "server/udp_media_server.h"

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

uint64_t microsBetween(uint64_t from, uint64_t to)
{
    return to > from ? (to - from) / 1000 : 0;
}

}  // namespace

void UDPMediaServer::process(const std::vector<InboundDatagram>& batch)
{
    const double arrival = engineSeconds();
    const uint64_t acceptedAt = clock_->nowNanoseconds();
    std::vector<InboundLanes::Job> jobs;
    jobs.reserve(batch.size());
    for (auto& [datagram, address] : batch) {
        const uint64_t t0 = clock_->nowNanoseconds();
        MediaDispatchEngine::Actions actions;
        std::optional<ProbeMediaSession::Consumed> probe;
        uint64_t t1 = 0;
        {
            std::lock_guard guard(netLock_);
            t1 = clock_->nowNanoseconds();
            const std::optional<EngineIdentity>& identity = dispatcher_.identity();
            probe = probeSession_.handle(datagram, address, identity ? &*identity : nullptr, wallClock_());
            if (!probe)
                actions = dispatcher_.handle(datagram, address, arrival);
        }
        if (probe) {
            if (probe->reply)
                send(Notice{std::move(*probe->reply), address});
            continue;
        }
        const uint64_t t2 = clock_->nowNanoseconds();
        {
            std::lock_guard guard(benchHoldLock_);
            benchInboundWaitMicros_ += microsBetween(t0, t1);
            benchInboundWorkMicros_ += microsBetween(t1, t2);
            benchInboundPackets_ += 1;
        }
        for (const auto& action : actions) {
            if (auto work = inboundMediaWork(action)) {
                jobs.push_back(InboundLanes::Job{laneKey(action), acceptedAt, std::move(*work)});
            } else {
                perform(action);
            }
        }
    }
    inboundExecutor_->submit(std::move(jobs));
}

bool UDPMediaServer::configureProbe(const std::optional<AdminConfig>& config)
{
    std::lock_guard guard(netLock_);
    probeSession_.configure(config, deployment_.cloudTicketKeys);
    return probeSession_.authorization().has_value();
}

std::optional<InboundMediaWork> UDPMediaServer::inboundMediaWork(const MediaDispatchAction& action) const
{
    if (const auto* audio = std::get_if<DispatchAction::EnqueueAudio>(&action))
        return rudodivo::inboundMediaWork(inboundSessions_, *audio);
    if (const auto* parity = std::get_if<DispatchAction::FecUplinkParity>(&action))
        return rudodivo::inboundMediaWork(inboundSessions_, *parity);
    return std::nullopt;
}

PeerSet UDPMediaServer::establishedPeerSet() const
{
    std::lock_guard guard(netLock_);
    PeerSet peers;
    for (auto& address : dispatcher_.authenticatedAddresses())
        peers.insert(address);
    for (auto& address : dispatcher_.handshakeAddresses())
        peers.insert(address);
    return peers;
}

MediaDispatchEngine::Stats UDPMediaServer::dispatcherStats() const
{
    std::lock_guard guard(netLock_);
    return dispatcher_.stats();
}

int UDPMediaServer::lastSocketCount() const
{
    std::lock_guard guard(mixLock_);
    return lastSocketCount_;
}

uint64_t UDPMediaServer::benchInboundPackets() const
{
    std::lock_guard guard(benchHoldLock_);
    return benchInboundPackets_;
}

bool UDPMediaServer::hasMediaPath(const std::string& user) const
{
    std::lock_guard guard(mixLock_);
    return streams_.contains(user);
}

std::size_t UDPMediaServer::inboundSessionCount() const
{
    return inboundSessions_.size();
}

}  // namespace rudodivo
