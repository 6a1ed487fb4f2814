// What the owner changes while the engine runs, and the questions admin and
// cloud commands ask. Every operation takes the engine's locks itself.

#include "server/udp_media_server.h"

namespace rudodivo {
namespace {

// The unlatch notice: the console's new talk mask, 0.
Bytes unlatchPayload()
{
    return MediaDispatcher::userStatePayload({.talkMask = 0, .configEpoch = 0});
}

}  // namespace

// Carries out the dispatcher's actions after netLock_ is released, and raises SessionEnded only
// when all of them are done, so a handler told of one ended session finds the other actions
// performed too.
void UDPMediaServer::updateUsers(const std::vector<UserRecord>& users)
{
    MediaDispatchEngine::Actions actions;
    {
        LockGuard guard(netLock_);
        actions = dispatcher_.updateUsers(users);
    }
    std::vector<std::pair<std::string, uint64_t>> ended;
    for (const auto& action : actions) {
        perform(action);
        if (const auto* end = std::get_if<DispatchAction::SessionEnded>(&action))
            ended.emplace_back(end->user, end->sessionID);
    }
    for (const auto& [user, sessionID] : ended)
        raise(ServerEvent::SessionEnded{user, sessionID, disconnectedByAdministrator});
}

// Applies the config epoch, the routing and the feed rights under one hold of netLock_, then
// reports the changes in talk and active channels after both locks are released. Without a
// configEpoch the dispatcher's own is left alone.
void UDPMediaServer::applyRouting(const RoutingSnapshot& routing, std::optional<uint64_t> configEpoch)
{
    Transitions transitions;
    const uint64_t asked = clock_->nowNanoseconds();
    {
        LockGuard net(netLock_);
        if (configEpoch)
            dispatcher_.updateConfigEpoch(*configEpoch);
        // netLock_ first, then mixLock_, as in startMediaSession and the unlatch methods; taking
        // them the other way round could deadlock with those.
        LockGuard mix(mixLock_);
        const uint64_t locked = clock_->nowNanoseconds();
        mixLoop_->apply(routing);
        feedsAllowed_ = routing.feedsAllowed;
        // Subscriptions to feeds that are no longer allowed, or of sessions
        // that are gone or in standby, end with a fresh feed FEC encoder.
        const auto subscriptions = feedSubscriptions_;
        // Walks a copy, since the loop erases from feedSubscriptions_, and checks it against
        // feedsAllowed_ as just replaced.
        for (const auto& [sessionID, feed] : subscriptions) {
            const auto session = dispatcher_.activeSession(sessionID);
            const auto allowed = session ? feedsAllowed_.find(session->username) : feedsAllowed_.end();
            // A user allowed feeds A and B and subscribed to B keeps it; when the new routing
            // allows only A, or has no entry for the user, the subscription is erased.
            const bool keep = session && !dispatcher_.isInAlertStandby(sessionID) && allowed != feedsAllowed_.end() &&
                              allowed->second.contains(feed);
            if (keep)
                continue;
            feedSubscriptions_.erase(sessionID);
            restartFeedFECLocked(sessionID);
        }
        retalkAllLocked(transitions);
        transitions.activeChannels = activeChannelsTransition();
        // Nanoseconds become whole microseconds: first the wait for both locks, with the epoch
        // update in between, then the work under them. Locks held 2,500,000 ns after asking are
        // noted as 2500.
        routingApplyCounters_.note((locked - asked) / 1000, (clock_->nowNanoseconds() - locked) / 1000);
    }
    raise(transitions);
}

std::shared_ptr<FeedFrameSource> UDPMediaServer::feedSource() const
{
    // The returned pointer shares ownership, so the source stays alive for the caller even if
    // setFeedSource replaces it right after.
    LockGuard guard(mixLock_);
    return feedSource_;
}

void UDPMediaServer::setFeedSource(std::shared_ptr<FeedFrameSource> source)
{
    LockGuard guard(mixLock_);
    feedSource_ = std::move(source);
}

std::shared_ptr<BridgeFrameSink> UDPMediaServer::bridgeSink() const
{
    LockGuard guard(mixLock_);
    return bridgeSink_;
}

void UDPMediaServer::setBridgeSink(std::shared_ptr<BridgeFrameSink> sink)
{
    LockGuard guard(mixLock_);
    bridgeSink_ = std::move(sink);
}

void UDPMediaServer::setTestTone(const Uuid& channel, bool on)
{
    LockGuard guard(mixLock_);
    mixLoop_->setTestTone(channel, on);
}

void UDPMediaServer::pushLocks(const std::string& username, bool channelsLocked, bool settingsLocked)
{
    std::optional<Notice> notice;
    {
        LockGuard guard(netLock_);
        notice = noticeToUserLocked(username, MediaDispatcher::locksPayload(channelsLocked, settingsLocked));
    }
    if (notice)
        send(std::move(*notice), keepaliveEgress);
}

void UDPMediaServer::kick(const std::string& username)
{
    performKick(username);
}

// The result tells whether the kick was allowed, not whether anyone was connected: a target whose
// kick ends no session still gives true, only without an event. A null origin, as kick passes,
// skips the rights check.
bool UDPMediaServer::performKick(const std::string& target, const AdminCommandOrigin* origin)
{
    MediaDispatchEngine::Actions actions;
    {
        LockGuard guard(netLock_);
        // A console's rights are read when its kick is carried out, with the
        // kick itself: they may have changed since the command arrived.
        if (origin != nullptr && !dispatcher_.authorizesAdminCommand(*origin))
            return false;
        actions = dispatcher_.kick(target);
    }
    std::optional<uint64_t> ended;
    for (const auto& action : actions) {
        perform(action);
        if (const auto* end = std::get_if<DispatchAction::SessionEnded>(&action))
            ended = end->sessionID;
    }
    if (ended)
        raise(ServerEvent::SessionEnded{target, *ended, disconnectedByAdministrator});
    return true;
}

// Needs both locks: the mix is changed under mixLock_, the notices are sealed under netLock_. The
// latches are cleared first, since the comparisons that follow read the mix's new state. Raising
// and sending are left to the caller.
void UDPMediaServer::unlatchAllLocked(Transitions& transitions, std::vector<Notice>& notices)
{
    mixLoop_->unlatchAll();
    retalkAllLocked(transitions);
    transitions.activeChannels = activeChannelsTransition();
    const Bytes payload = unlatchPayload();
    for (const Session& session : dispatcher_.activeSessions()) {
        // One payload serves every session, but each gets its own sealed datagram; where sealing
        // fails the session is skipped, though the mix is already unlatched.
        if (auto notice = sealNoticeLocked(session.sessionID, payload))
            notices.push_back(std::move(*notice));
    }
}

void UDPMediaServer::unlatchUserLocked(const std::string& username, Transitions& transitions,
                                       std::optional<Notice>& notice)
{
    mixLoop_->setTalkSlots(username, 0);
    collectTransitions(username, transitions);
    notice = noticeToUserLocked(username, unlatchPayload());
}

void UDPMediaServer::unlatchAll()
{
    unlatchAllFor(nullptr);
}

bool UDPMediaServer::unlatchAll(const AdminCommandOrigin& origin)
{
    return unlatchAllFor(&origin);
}

void UDPMediaServer::unlatchUser(const std::string& username)
{
    unlatchUserFor(username, nullptr);
}

bool UDPMediaServer::unlatchUser(const std::string& target, const AdminCommandOrigin& origin)
{
    return unlatchUserFor(target, &origin);
}

// The rights check and the change share one hold of netLock_, so no update of the dispatcher can
// come between them. A refused origin returns before anything is changed; a null one needs no
// check.
bool UDPMediaServer::unlatchAllFor(const AdminCommandOrigin* origin)
{
    Transitions transitions;
    std::vector<Notice> notices;
    {
        LockGuard net(netLock_);
        if (origin && !dispatcher_.authorizesAdminCommand(*origin))
            return false;
        LockGuard mix(mixLock_);
        unlatchAllLocked(transitions, notices);
    }
    raise(transitions);
    sendBatch(std::move(notices));
    return true;
}

bool UDPMediaServer::unlatchUserFor(const std::string& username, const AdminCommandOrigin* origin)
{
    Transitions transitions;
    std::optional<Notice> notice;
    {
        LockGuard net(netLock_);
        if (origin && !dispatcher_.authorizesAdminCommand(*origin))
            return false;
        LockGuard mix(mixLock_);
        unlatchUserLocked(username, transitions, notice);
    }
    raise(transitions);
    if (notice)
        send(std::move(*notice));
    return true;
}

std::vector<Session> UDPMediaServer::activeSessions() const
{
    LockGuard guard(netLock_);
    return dispatcher_.activeSessions();
}

std::map<std::string, Uuid> UDPMediaServer::activeGroupsByUser() const
{
    LockGuard guard(mixLock_);
    std::map<std::string, Uuid> groups;
    // Only users with a media path are asked, and one without an active group is left out of the
    // map.
    for (const auto& [user, path] : mediaPaths_) {
        if (auto group = mixLoop_->activeGroup(user))
            groups.emplace(user, *group);
    }
    return groups;
}

std::map<Uuid, std::set<std::string>> UDPMediaServer::activeChannelTalkers() const
{
    LockGuard guard(mixLock_);
    return mixLoop_->activeChannelTalkers();
}

bool UDPMediaServer::authorizesAdminCommand(const AdminCommandOrigin& origin) const
{
    return checkAdmin(origin);
}

bool UDPMediaServer::authorizesSessionCommand(const SessionCommandOrigin& origin) const
{
    LockGuard guard(netLock_);
    return dispatcher_.authorizesSessionCommand(origin);
}

// The answer may be outdated once netLock_ is released on return; submitCloudPushCommand makes the
// same check and acts on it within one hold.
bool UDPMediaServer::authorizesCloudPush(const SessionCommandOrigin& origin,
                                         const std::optional<std::string>& offlineTarget) const
{
    LockGuard guard(netLock_);
    return dispatcher_.authorizesCloudPush(origin, offlineTarget);
}

// True means body was run, false that it was never called. It runs under netLock_, so the rights
// just checked still stand when it starts; a slow body holds up the intake, which takes the same
// lock for each datagram.
bool UDPMediaServer::submitCloudAdminCommand(const AdminCommandOrigin& origin, const std::function<void()>& body)
{
    LockGuard guard(netLock_);
    if (!dispatcher_.authorizesAdminCommand(origin))
        return false;
    body();
    return true;
}

bool UDPMediaServer::submitCloudPushCommand(const SessionCommandOrigin& origin,
                                            const std::optional<std::string>& offlineTarget,
                                            const std::function<void()>& body)
{
    LockGuard guard(netLock_);
    if (!dispatcher_.authorizesCloudPush(origin, offlineTarget))
        return false;
    // Called before netLock_ is released, so the push goes ahead on the rights just checked.
    body();
    return true;
}

}  // namespace rudodivo
