// The executor of the dispatcher's actions: one case each, carried out in
// list order with no engine lock held on entry; every event is raised and
// every datagram handed to the wire after the locks are released.
//
// Consoles send their talk and listen state again about once a second, as a
// datagram may be lost: a mask or trims the mix loop holds already is not
// posted again, and the transitions then find nothing new without building
// the talker map.

#include <bitset>

#include "engine/inbound_work_for_action.h"
#include "server/engine_log.h"
#include "server/udp_media_server.h"

namespace rudodivo {
namespace {

// The mask in binary without leading zeros ("0" for none).
std::string binary(uint16_t mask)
{
    // The bitset string has sixteen digits, so mask 5 is 0000000000000101: the first 1 is at index
    // 13 and the result is "101". Mask 0 has no 1 to find, and passing npos to substr would throw,
    // hence the separate "0".
    std::string bits = std::bitset<16>(mask).to_string();
    const auto first = bits.find('1');
    return first == std::string::npos ? "0" : bits.substr(first);
}

// Remembers the mask and returns the "DIAG" line when it differs from the
// one last written for the user.
std::optional<std::string> maskLine(const char* name, std::map<std::string, uint16_t>& last, const std::string& user,
                                    uint16_t mask)
{
    // A user without an entry counts as changed, so the first mask is written even when it is 0.
    // The comparison is with the last mask logged, not with what the mix loop holds.
    const auto found = last.find(user);
    if (found != last.end() && found->second == mask)
        return std::nullopt;
    last[user] = mask;
    return std::string("DIAG ") + name + " " + user + " = 0b" + binary(mask);
}

}  // namespace

// Runs the change under netLock_ and then mixLock_, the same order as the other cases that need
// both; the caller may hold neither. netLock_ stays held after the epoch check, so the epoch
// accepted is still the dispatcher's while the change runs. With an epoch that is not accepted
// nothing is changed, raised or logged.
template <class Change>
void UDPMediaServer::withCurrentEpoch(uint64_t configEpoch, Change&& change)
{
    Transitions transitions;
    std::optional<std::string> line;
    {
        LockGuard net(netLock_);
        if (!dispatcher_.acceptsConfigEpoch(configEpoch))
            return;
        LockGuard mix(mixLock_);
        change(transitions, line);
    }
    raise(transitions);
    if (line)
        engineLog(LogLevel::info, *line);
}

// The answer holds for the moment of the call, since the lock is released on return. Callers must
// not hold netLock_.
bool UDPMediaServer::checkAdmin(const AdminCommandOrigin& origin) const
{
    LockGuard guard(netLock_);
    return dispatcher_.authorizesAdminCommand(origin);
}

template <>
void UDPMediaServer::performCase(const DispatchAction::Send& a)
{
    // Without a wire the datagram is dropped and not counted as egress.
    if (auto wire = currentWire()) {
        wire->send(a.datagram, a.to);
        bench_.countEgress(controlEgress, 1);
    }
}

template <>
void UDPMediaServer::performCase(const DispatchAction::FecUplinkParity& a)
{
    // The job carries its session's ID and the time of submission. When no work comes back for the
    // action, nothing is submitted.
    if (auto work = rudodivo::inboundMediaWork(inboundSessions_, a))
        inboundExecutor_->submit({InboundLanes::Job{a.sessionID, clock_->nowNanoseconds(), std::move(*work)}});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::EnqueueAudio& a)
{
    if (auto work = rudodivo::inboundMediaWork(inboundSessions_, a))
        inboundExecutor_->submit({InboundLanes::Job{a.sessionID, clock_->nowNanoseconds(), std::move(*work)}});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SessionStarted& a)
{
    startMediaSession(a.user, a.sessionID);
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SessionEnded& a)
{
    detachMediaSession(a.user, a.sessionID);
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SessionEnteredAlertStandby& a)
{
    // The media session is detached before the event is raised, so whoever handles the event finds
    // that step done. A plain SessionEnded action only detaches and raises nothing here.
    detachMediaSession(a.user, a.sessionID);
    raise(ServerEvent::SessionEnded{a.user, a.sessionID, waitingForAlert});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::AlertStandbyEnded&)
{
    // The media path went when the session entered standby.
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetTalk& a)
{
    withCurrentEpoch(a.configEpoch, [&](Transitions& transitions, std::optional<std::string>&) REQUIRES(mixLock_) {
        // Talk without slots keys the first slot only.
        const uint16_t mask = a.enabled ? 1 : 0;
        if (!mixLoop_->holdsTalkSlots(a.user, mask))
            mixLoop_->setTalkSlots(a.user, mask);
        collectTransitions(a.user, transitions);
    });
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetEchoBack& a)
{
    // Echo carries no config epoch and feeds no transitions, so the mix lock alone is enough.
    LockGuard guard(mixLock_);
    mixLoop_->setEchoBack(a.user, a.enabled);
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetTalkSlots& a)
{
    withCurrentEpoch(a.configEpoch, [&](Transitions& transitions, std::optional<std::string>& line) REQUIRES(mixLock_) {
        if (!mixLoop_->holdsTalkSlots(a.user, a.mask))
            mixLoop_->setTalkSlots(a.user, a.mask);
        collectTransitions(a.user, transitions);
        // The remembered masks are shared state and are updated under the locks, while the line
        // itself is written by withCurrentEpoch after they are released. A repeated mask gives no
        // line.
        line = maskLine("talkMask", diagLastTalkMask_, a.user, a.mask);
    });
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetListenSlots& a)
{
    // Listening collects no transitions, so that argument stays unnamed and only the log line can
    // result.
    withCurrentEpoch(a.configEpoch, [&](Transitions&, std::optional<std::string>& line) REQUIRES(mixLock_) {
        if (!mixLoop_->holdsListenSlots(a.user, a.mask))
            mixLoop_->setListenSlots(a.user, a.mask);
        line = maskLine("listenMask", diagLastListenMask_, a.user, a.mask);
    });
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetSlotTrims& a)
{
    withCurrentEpoch(a.configEpoch, [&](Transitions&, std::optional<std::string>&) REQUIRES(mixLock_) {
        if (!mixLoop_->holdsSlotTrims(a.user, a.halfDB))
            mixLoop_->setSlotTrims(a.user, a.halfDB);
    });
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetGroup& a)
{
    withCurrentEpoch(a.configEpoch, [&](Transitions& transitions, std::optional<std::string>&) REQUIRES(mixLock_) {
        mixLoop_->setGroup(a.user, a.index);
        collectTransitions(a.user, transitions);
    });
}

// Changes the target and tells both sides. Going from user B to user C, before is B and after is
// C: B gets a notice with an empty name, C one with the talker's name. The target is read back
// after the change, so the notices follow what the mix loop holds rather than what was asked for.
template <>
void UDPMediaServer::performCase(const DispatchAction::SetPrivateTalk& a)
{
    Transitions transitions;
    std::vector<Notice> notices;
    {
        LockGuard net(netLock_);
        LockGuard mix(mixLock_);
        const auto before = mixLoop_->privateTalkTarget(a.user);
        mixLoop_->setPrivateTalk(a.user, a.target);
        const auto after = mixLoop_->privateTalkTarget(a.user);
        if (auto talking = talkTransition(a.user))
            transitions.talk.emplace_back(a.user, *talking);
        // Setting the same target again leaves before equal to after and sends no notice. The test
        // for a value keeps an empty target from being dereferenced when private talk starts from
        // none.
        if (before != after && before) {
            if (auto notice = privateFromNoticeLocked(*before, ""))
                notices.push_back(std::move(*notice));
        }
        if (before != after && after) {
            if (auto notice = privateFromNoticeLocked(*after, a.user))
                notices.push_back(std::move(*notice));
        }
        transitions.activeChannels = activeChannelsTransition();
    }
    raise(transitions);
    sendBatch(std::move(notices));
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetPrivateDuck& a)
{
    LockGuard guard(mixLock_);
    mixLoop_->setPrivateDuck(a.user, a.depthDB);
}

template <>
void UDPMediaServer::performCase(const DispatchAction::SetFeed& a)
{
    std::string change;
    {
        LockGuard net(netLock_);
        const auto session = dispatcher_.activeSession(a.sessionID);
        // The session must still be active and belong to the user named in the action; otherwise
        // the subscription stays as it is.
        if (!session || session->username != a.user)
            return;
        UniqueLock mix(mixLock_);
        // Stays empty both when no feed is asked for and when the feed is not among those allowed
        // to the user. A request for a feed that is not allowed therefore ends the session's
        // present subscription.
        std::optional<int> wanted;
        const auto allowed = feedsAllowed_.find(a.user);
        if (a.index && allowed != feedsAllowed_.end() && allowed->second.contains(*a.index))
            wanted = a.index;
        const auto found = feedSubscriptions_.find(a.sessionID);
        const std::optional<int> old = found == feedSubscriptions_.end() ? std::nullopt : std::optional(found->second);
        // A repeated request stops here, before the FEC restart and the log line.
        if (old == wanted)
            return;
        if (wanted)
            feedSubscriptions_[a.sessionID] = *wanted;
        else
            feedSubscriptions_.erase(a.sessionID);
        // The subscription map is finished with, so the mix lock goes early. netLock_ must stay
        // held for the restart on the next line.
        mix.unlock();
        restartFeedFECLocked(a.sessionID);
        // Feeds are indexed from 0 but logged from 1, so index 0 reads "feed1".
        change = wanted ? "feed" + std::to_string(*wanted + 1) : "off";
    }
    engineLog(LogLevel::info, "DIAG feedSub " + a.user + " s" + std::to_string(a.sessionID) + " → " + change);
}

template <>
void UDPMediaServer::performCase(const DispatchAction::AdminUnlatchAll& a)
{
    if (unlatchAll(a.origin))
        raise(ServerEvent::AdminUnlatchAll{a.origin});
    else
        raise(ServerEvent::AdminCommandRefused{a.origin.username});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::AdminAlertAll& a)
{
    bool authorised = false;
    std::vector<Notice> notices;
    {
        // Authorisation, the list of sessions and the sealing share one hold of the lock, so the
        // sessions alerted are those active when the command was authorised.
        LockGuard net(netLock_);
        authorised = dispatcher_.authorizesAdminCommand(a.origin);
        if (authorised) {
            const Bytes payload = MediaDispatcher::alertPayload();
            for (const Session& session : dispatcher_.activeSessions()) {
                // The payload is built once but sealed for each session. A session that yields no
                // notice is passed over and the others still get theirs.
                if (auto notice = sealNoticeLocked(session.sessionID, payload))
                    notices.push_back(std::move(*notice));
            }
        }
    }
    if (!authorised) {
        raise(ServerEvent::AdminCommandRefused{a.origin.username});
        return;
    }
    sendBatch(std::move(notices));
    raise(ServerEvent::AdminAlertAll{a.origin});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::AdminUserCommand& a)
{
    using Command = MediaDispatcher::AdminUserCommand;
    switch (a.command) {
    case Command::unlatchUser:
        // The origin goes along with the command, and a false result is reported as a refusal. No
        // separate checkAdmin call is made for this command or for the kick.
        if (!unlatchUser(a.target, a.origin))
            raise(ServerEvent::AdminCommandRefused{a.origin.username});
        return;
    case Command::kickUser:
        if (!performKick(a.target, &a.origin))
            raise(ServerEvent::AdminCommandRefused{a.origin.username});
        return;
    default:
        // The remaining commands are not carried out here: after the check they are passed on as
        // an event with their parameter.
        if (checkAdmin(a.origin))
            raise(ServerEvent::AdminUserConfig{a.target, a.command, a.param, a.origin});
        else
            raise(ServerEvent::AdminCommandRefused{a.origin.username});
        return;
    }
}

template <>
void UDPMediaServer::performCase(const DispatchAction::AdminSetPassword& a)
{
    // The password travels only in the event of an authorised command; the refusal carries just
    // the name of the user who sent it.
    if (checkAdmin(a.origin))
        raise(ServerEvent::AdminUserPassword{a.target, a.password, a.origin});
    else
        raise(ServerEvent::AdminCommandRefused{a.origin.username});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::RegisterPushToken& a)
{
    // A session that is not authorised gets no refusal event; its token is simply not passed on.
    if (authorizesSessionCommand(a.origin))
        raise(ServerEvent::PushTokenRegistered{a.origin, a.platform, a.token});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::AlertUser& a)
{
    // The order of the checks matters: an unauthorised request ends before the limiter is asked.
    // The limiter in turn is asked before the recipient is looked up, so alerts to users who are
    // offline pass through it too.
    if (!authorizesSessionCommand(a.origin))
        return;
    bool allowed = false;
    {
        LockGuard guard(alertLock_);
        allowed = alertLimiter_.allow(a.origin.username, a.target, engineSeconds());
    }
    if (!allowed) {
        raise(ServerEvent::AlertRateLimited{a.target, a.origin.username});
        return;
    }
    std::optional<Notice> notice;
    {
        LockGuard guard(netLock_);
        // The first active session with the target's name is taken, so a user with two sessions is
        // alerted on one of them. The standby session is considered only when no active one
        // matches.
        std::optional<Session> recipient;
        for (const Session& session : dispatcher_.activeSessions()) {
            if (session.username == a.target) {
                recipient = session;
                break;
            }
        }
        if (!recipient)
            recipient = dispatcher_.alertStandbySession(a.target);
        if (recipient)
            notice = sealNoticeLocked(recipient->sessionID, MediaDispatcher::alertPayload(a.origin.username));
    }
    // The notice is empty when no session was found and also when sealing gave none; both are
    // reported as an offline user.
    if (notice)
        send(std::move(*notice));
    else
        raise(ServerEvent::AlertOfflineUser{a.target, a.origin});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::AdminCommandRefused& a)
{
    raise(ServerEvent::AdminCommandRefused{a.user});
}

template <>
void UDPMediaServer::performCase(const DispatchAction::LoginRejected& a)
{
    raise(ServerEvent::LoginRejected{a.username, a.reason});
}

void UDPMediaServer::perform(const MediaDispatchAction& action)
{
    // The generic lambda is instantiated for each alternative of the variant, and the type of the
    // action selects the matching performCase specialisation.
    std::visit([this](const auto& a) { performCase(a); }, action);
}

}  // namespace rudodivo
