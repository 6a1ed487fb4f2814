// A session's media path: built when the dispatcher starts a session and
// taken down when it ends or enters alert standby.

#include "server/udp_media_server.h"

namespace rudodivo {

void UDPMediaServer::startMediaSession(const std::string& user, uint64_t sessionID)
{
    // Built before the locks are taken, so the tick never waits for them.
    auto inbound = InboundMediaSession::start(user, sessionID);
    const std::shared_ptr<EnginePlayoutStream> stream = inbound->sharedStream();
    auto voiceFEC =
        FECGroupEncoder::make(PacketType::audioFrame, static_cast<int>(voiceFEC_.k), static_cast<int>(voiceFEC_.m));
    auto feedFEC = FECGroupEncoder::make(PacketType::feedFrame, feedFECK, feedFECM);

    std::shared_ptr<InboundMediaSession> replaced;
    {
        std::lock_guard net(netLock_);
        std::lock_guard mix(mixLock_);
        streams_[user] = stream;
        downlinkSessions_.start(sessionID, std::move(voiceFEC));
        if (feedFEC)
            feedDownlinkFEC_.insert_or_assign(sessionID, std::move(*feedFEC));
        mixLoop_->attach(user, stream);
        if (!configRouted_)
            mixLoop_->setTalkSlots(user, ServerMixLoop::firstSlotMask);
        // Remembered without an event: a session starts in whatever state.
        lastTalkState_[user] = mixApplied().isTalking(user);
        replaced = inboundSessions_.insert(inbound);
    }
    if (replaced)
        replaced->deactivate();
    raise(ServerEvent::SessionStarted{user, sessionID});
}

void UDPMediaServer::detachMediaSession(const std::string& user, uint64_t sessionID)
{
    std::shared_ptr<InboundMediaSession> removed;
    std::optional<Notice> notice;
    std::optional<std::map<Uuid, std::set<std::string>>> activity;
    {
        std::lock_guard net(netLock_);
        std::lock_guard mix(mixLock_);
        removed = inboundSessions_.remove(sessionID);
        if (ownsUsersMediaPath(user, removed.get())) {
            // Whoever the user talked to privately hears nobody any more.
            if (auto target = mixApplied().privateTalkTarget(user))
                notice = privateFromNoticeLocked(*target, "");
            streams_.erase(user);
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

bool UDPMediaServer::ownsUsersMediaPath(const std::string& user, const InboundMediaSession* ending) const
{
    // The dispatcher decides a session's end and a newer login of its user
    // under the net lock, but each is carried out after it, on its own
    // thread: the newer session may have been started first. The user's
    // stream, mix attachment and talk state are then the newer session's
    // and stay. Every started session is in the inbound registry, so one
    // that is not there owns nothing of the user's.
    if (ending == nullptr)
        return false;
    const auto stream = streams_.find(user);
    return stream == streams_.end() || stream->second == ending->sharedStream();
}

}  // namespace rudodivo
