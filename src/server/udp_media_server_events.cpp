// Events, callbacks and the sealed notices the engine sends to one console.

#include "server/udp_media_server.h"

namespace rudodivo {

// Tells the owner what changed in the engine and sends notices to single consoles. Talk state and
// active channels are compared with what was last remembered, so an unchanged state raises
// nothing. The transition and Locked methods rely on locks the caller holds: mixLock_ for talk
// state and channels, netLock_ for sealing. Their results go to raise, send or sendBatch once
// those locks are released. Handlers are swapped under callbackLock_ and run on the raising
// thread.
void UDPMediaServer::setOnEvent(EventHandler handler)
{
    auto shared = handler ? std::make_shared<const EventHandler>(std::move(handler)) : nullptr;
    LockGuard guard(callbackLock_);
    onEvent_ = std::move(shared);
}

void UDPMediaServer::setOnListenerLost(ListenerLostHandler handler)
{
    auto shared = handler ? std::make_shared<const ListenerLostHandler>(std::move(handler)) : nullptr;
    LockGuard guard(callbackLock_);
    onListenerLost_ = std::move(shared);
}

std::optional<EngineIdentity> UDPMediaServer::engineIdentity() const
{
    LockGuard guard(netLock_);
    return dispatcher_.identity();
}

void UDPMediaServer::setEngineIdentity(std::optional<EngineIdentity> identity)
{
    LockGuard guard(netLock_);
    dispatcher_.setIdentity(std::move(identity));
}

void UDPMediaServer::raise(const Event& event)
{
    // Events raised while eventsOpen_ is false are dropped, not kept for later.
    if (!eventsOpen_.load(std::memory_order_acquire))
        return;
    std::shared_ptr<const EventHandler> handler;
    {
        LockGuard guard(callbackLock_);
        // The copied pointer keeps the handler alive through the call even if setOnEvent replaces
        // it meanwhile, and calling it after the lock is released lets a handler set a new one. A
        // replaced handler may thus still be finishing a call.
        handler = onEvent_;
    }
    if (handler)
        (*handler)(event);
}

void UDPMediaServer::raise(const Transitions& transitions)
{
    if (transitions.activeChannels)
        raise(ServerEvent::ActiveChannelsChanged{*transitions.activeChannels});
    for (const auto& [user, talking] : transitions.talk)
        raise(ServerEvent::TalkChanged{user, talking});
}

// Needs mixLock_. A user with no remembered state counts as changed even when silent: the first
// call gives false, a repeat gives nothing, and the next one after talk begins gives true.
std::optional<bool> UDPMediaServer::talkTransition(const std::string& user)
{
    const bool talking = mixLoop_->isTalking(user);
    const auto last = lastTalkState_.find(user);
    if (last != lastTalkState_.end() && last->second == talking)
        return std::nullopt;
    lastTalkState_[user] = talking;
    return talking;
}

std::optional<std::map<Uuid, std::set<std::string>>> UDPMediaServer::activeChannelsTransition()
{
    // Nothing the map is made from has changed since the last comparison:
    // it would equal lastActiveMap_.
    const uint64_t revision = mixLoop_->activeChannelsRevision();
    if (revision == lastActiveRevision_)
        return std::nullopt;
    // Stored before the maps are compared, so a revision whose map turned out equal, say after a
    // talker came and went between calls, is not built again.
    lastActiveRevision_ = revision;
    auto map = mixLoop_->activeChannelTalkers();
    if (map == lastActiveMap_)
        return std::nullopt;
    lastActiveMap_ = map;
    return map;
}

void UDPMediaServer::collectTransitions(const std::string& user, Transitions& transitions)
{
    if (auto talking = talkTransition(user))
        transitions.talk.emplace_back(user, *talking);
    // Assigned, not merged: a second call on the same Transitions would replace the first one's
    // map, even with nothing.
    transitions.activeChannels = activeChannelsTransition();
}

void UDPMediaServer::retalkAllLocked(Transitions& transitions)
{
    // Visits only users with a remembered state; one without an entry is neither reported nor
    // added.
    for (auto& [user, last] : lastTalkState_) {
        const bool talking = mixLoop_->isTalking(user);
        if (talking != last) {
            last = talking;
            transitions.talk.emplace_back(user, talking);
        }
    }
}

void UDPMediaServer::publishActivity()
{
    std::optional<std::map<Uuid, std::set<std::string>>> map;
    {
        LockGuard guard(mixLock_);
        map = activeChannelsTransition();
    }
    if (map)
        raise(ServerEvent::ActiveChannelsChanged{std::move(*map)});
}

std::optional<UDPMediaServer::Notice> UDPMediaServer::sealNoticeLocked(uint64_t sessionID, const Bytes& payload)
{
    // Looked up before sealing, so a session without an address takes no number of the control
    // stream's sequence.
    auto address = dispatcher_.address(sessionID);
    if (!address)
        return std::nullopt;
    // The control stream's sequence stays taken even when sealing fails.
    auto sealed =
        dispatcher_.seal(PacketType::userState, sessionID, payload, std::nullopt, std::nullopt, 0, 0, PacketFlags());
    if (!sealed)
        return std::nullopt;
    return Notice{std::move(*sealed), std::move(*address)};
}

std::optional<UDPMediaServer::Notice> UDPMediaServer::noticeToUserLocked(const std::string& user, const Bytes& payload)
{
    for (const Session& session : dispatcher_.activeSessions()) {
        // The first match settles it: if sealing for it fails, no other session is tried.
        if (session.username == user)
            return sealNoticeLocked(session.sessionID, payload);
    }
    return std::nullopt;
}

std::optional<UDPMediaServer::Notice> UDPMediaServer::privateFromNoticeLocked(const std::string& recipient,
                                                                              const std::string& sender)
{
    return noticeToUserLocked(recipient, MediaDispatcher::privateFromPayload(sender));
}

void UDPMediaServer::send(Notice notice, std::string_view egressKind)
{
    if (auto wire = currentWire()) {
        wire->send(std::move(notice.datagram), notice.address);
        bench_.countEgress(egressKind, 1);
    }
}

void UDPMediaServer::sendBatch(std::vector<Notice> notices, std::string_view egressKind)
{
    auto wire = currentWire();
    if (!wire)
        return;
    const auto count = static_cast<int64_t>(notices.size());
    std::vector<OutboundDatagram> batch;
    batch.reserve(notices.size());
    for (auto& notice : notices)
        batch.push_back(OutboundDatagram{std::move(notice.address), std::move(notice.datagram)});
    wire->send(std::move(batch));
    bench_.countEgress(egressKind, count);
}

}  // namespace rudodivo
