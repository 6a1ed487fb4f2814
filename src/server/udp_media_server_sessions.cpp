// A session's media path: built when the dispatcher starts a session and
// taken down when it ends or enters alert standby.

#include "server/udp_media_server.h"

#include <algorithm>

namespace rudodivo {

void UDPMediaServer::startMediaSession(const std::string& user, uint64_t sessionID)
{
    // Built before the locks are taken, so the tick never waits for them;
    // the playout stream, the costly part, was made ahead on the pool's
    // keeper.
    auto inbound = InboundMediaSession::start(user, sessionID, playoutStreams_.take());
    const std::shared_ptr<EnginePlayoutStream> stream = inbound->sharedStream();
    auto voiceFEC =
        FECGroupEncoder::make(PacketType::audioFrame, static_cast<int>(voiceFEC_.k), static_cast<int>(voiceFEC_.m));
    auto feedFEC = makeFeedFEC();

    std::shared_ptr<InboundMediaSession> replaced;
    {
        LockGuard net(netLock_);
        LockGuard mix(mixLock_);
        if (startIsStale(user, sessionID))
            return;
        mediaPaths_[user] = MediaPath{stream, sessionID};
        downlinkSessions_.start(sessionID, std::move(voiceFEC));
        if (feedFEC)
            feedDownlinkFEC_.insert_or_assign(sessionID, std::move(*feedFEC));
        mixLoop_->attach(user, stream);
        if (!configRouted_)
            mixLoop_->setTalkSlots(user, ServerMixLoop::firstSlotMask);
        // Remembered without an event: a session starts in whatever state.
        lastTalkState_[user] = mixLoop_->isTalking(user);
        replaced = inboundSessions_.insert(inbound);
    }
    if (replaced)
        replaced->deactivate();
    raise(ServerEvent::SessionStarted{user, sessionID});
}

std::optional<FECGroupEncoder> UDPMediaServer::makeFeedFEC()
{
    return FECGroupEncoder::make(PacketType::feedFrame, feedFECK, feedFECM);
}

void UDPMediaServer::restartFeedFECLocked(uint64_t sessionID)
{
    if (auto encoder = makeFeedFEC())
        feedDownlinkFEC_.insert_or_assign(sessionID, std::move(*encoder));
}

void UDPMediaServer::detachMediaSession(const std::string& user, uint64_t sessionID)
{
    std::shared_ptr<InboundMediaSession> removed;
    std::optional<Notice> notice;
    std::optional<std::map<Uuid, std::set<std::string>>> activity;
    {
        LockGuard net(netLock_);
        LockGuard mix(mixLock_);
        removed = inboundSessions_.remove(sessionID);
        uint64_t& ended = endedSessionIDs_[user];
        ended = std::max(ended, sessionID);
        if (ownsUsersMediaPath(user, sessionID)) {
            // Whoever the user talked to privately hears nobody any more.
            if (auto target = mixLoop_->privateTalkTarget(user))
                notice = privateFromNoticeLocked(*target, "");
            mediaPaths_.erase(user);
            mixLoop_->detach(user);
            lastTalkState_.erase(user);
        }
        downlinkSessions_.end(sessionID);
        feedDownlinkFEC_.erase(sessionID);
        feedSubscriptions_.erase(sessionID);
        feedPositions_.erase(sessionID);
        activity = activeChannelsTransition();
    }
    if (removed)
        removed->deactivate();
    if (activity)
        raise(ServerEvent::ActiveChannelsChanged{std::move(*activity)});
    if (notice)
        send(std::move(*notice));
}

// The dispatcher decides a session's start and end, and a newer login of
// its user, under the net lock, but each is carried out after it, on the
// thread that decided it, so two of them may be carried out in the other
// order. A user has one session at a time and session identifiers only
// grow, so the newest session's start wins: the end of an older session
// leaves the newer one's stream, mix attachment and talk state, and a start
// carried out late, after a newer session's start or its own end, is
// dropped.
bool UDPMediaServer::ownsUsersMediaPath(const std::string& user, uint64_t sessionID) const
{
    const auto path = mediaPaths_.find(user);
    return path != mediaPaths_.end() && path->second.sessionID == sessionID;
}

bool UDPMediaServer::startIsStale(const std::string& user, uint64_t sessionID) const
{
    // Not newer than the current path: the same session's start carried
    // out twice, or an older one's.
    const auto path = mediaPaths_.find(user);
    if (path != mediaPaths_.end() && path->second.sessionID >= sessionID)
        return true;
    const auto ended = endedSessionIDs_.find(user);
    return ended != endedSessionIDs_.end() && ended->second >= sessionID;
}

}  // namespace rudodivo
