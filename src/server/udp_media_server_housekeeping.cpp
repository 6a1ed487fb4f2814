// The media server's housekeeping passes: keepalives to sessions that heard
// no downlink audio lately, the media-liveness sweep, the reaping of silent
// sessions and anonymous flows, and the saving of the known hosts
// (udp_media_server_known_hosts.cpp). Which pass does what, and which
// sessions are due, is HousekeepingSchedule's and MediaLivenessSweep's; here
// the engine's state is read under its locks, and datagrams and events go
// out after the locks are released.

#include "server/housekeeping_schedule.h"
#include "server/udp_media_server.h"

namespace rudodivo {

void UDPMediaServer::runHousekeepingPass(uint64_t pass)
{
    const auto tasks = HousekeepingSchedule::tasksOf(pass);
    if (tasks.keepalives)
        sendKeepalives();
    if (tasks.sweep)
        sweepMediaLiveness();
    if (tasks.reap)
        reapStaleSessions();
    if (tasks.noteLiveHosts)
        noteLiveSessionHosts();
    if (tasks.saveKnownHosts)
        saveKnownHosts();
}

void UDPMediaServer::sendKeepalives()
{
    const uint64_t passStart = clock_->nowNanoseconds();
    std::vector<Notice> keepalives;
    {
        LockGuard net(netLock_);
        const uint64_t version = dispatcher_.activeSessionsVersion();
        if (keepaliveSessionIDsVersion_ != version) {
            dispatcher_.transportSessionIDsInto(keepaliveSessionIDs_);
            keepaliveSessionIDsVersion_ = version;
        }
        {
            LockGuard downlink(downlinkLock_);
            downlinkTicks_.foldInto(lastDownlinkTick_);
            HousekeepingSchedule::keepalivesDue(keepaliveSessionIDs_, lastDownlinkTick_, lastPublishedTick_,
                                                keepalivesDue_);
        }
        for (const uint64_t id : keepalivesDue_) {
            auto address = dispatcher_.address(id);
            if (!address || !dispatcher_.sessionCrypto(id))
                continue;
            // The control stream's sequence stays taken even when sealing fails.
            auto sealed =
                dispatcher_.seal(PacketType::keepalive, id, {}, std::nullopt, std::nullopt, 0, 0, PacketFlags());
            if (sealed)
                keepalives.push_back(Notice{std::move(*sealed), std::move(*address)});
        }
    }
    sendBatch(std::move(keepalives), keepaliveEgress);
    bench_.noteKeepalivePass(passStart);
}

void UDPMediaServer::sweepMediaLiveness()
{
    std::vector<MediaLivenessSweep::Change> changes;
    {
        LockGuard net(netLock_);
        std::vector<MediaLivenessSweep::UserSilence> silences;
        for (const auto& silence : dispatcher_.sessionSilences(engineSeconds()))
            silences.push_back({silence.session.username, silence.silentSeconds});
        changes = liveness_.sweep(silences);
    }
    for (const auto& change : changes)
        raise(ServerEvent::MediaAliveChanged{change.user, change.alive});
}

void UDPMediaServer::reapStaleSessions()
{
    if (auto wire = currentWire())
        wire->reapAnonymousFlows(HousekeepingSchedule::anonymousFlowAgeSeconds, establishedPeerSet());
    MediaDispatchEngine::Actions actions;
    {
        LockGuard net(netLock_);
        actions = dispatcher_.reapStaleSessions(engineSeconds(), sessionTimeoutSeconds);
    }
    for (const auto& action : actions) {
        perform(action);
        if (const auto* ended = std::get_if<DispatchAction::SessionEnded>(&action))
            raise(ServerEvent::SessionEnded{ended->user, ended->sessionID, timeoutReason()});
    }
}

}  // namespace rudodivo
