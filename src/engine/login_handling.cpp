/*
 * Takes a login from opened payload to sealed reply. handleLogin() drops what it cannot use, then
 * either decides at once, checks the password on the spot, or queues the check for a worker, which
 * fetches it with takeLoginCheck() and brings the outcome to finishLogin(). Every decided login
 * passes through decideLogin() to a refusal, which keeps the pending handshake, or a grant, which
 * moves the handshake's keys into a live session. The handshake's serial ties a queued login to
 * the keys it was opened with.
 */
#include "engine/media_dispatch_engine.h"

#include <exception>
#include <utility>
#include <variant>

#include "base/big_endian_reader.h"
#include "engine/abuse_key.h"
#include "engine/user_state_fields.h"
#include "net/host_key.h"

namespace rudodivo {
namespace {

namespace Tag = MediaDispatcher::TLVTag;
using namespace DispatchAction;

// The span only borrows the text, so it must be used while the text lives.
std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct LoginRequest {
    std::string username;
    std::string secret;
    bool alertStandby = false;
};

// The request of an opened login payload, or nothing when it is unreadable:
// not a field list, no user name or secret, or an alertStandby field that is
// repeated or not one byte 0 or 1.
std::optional<LoginRequest> loginRequest(std::span<const uint8_t> payload)
{
    // Optional so that the fields can be built inside the try, where read() throws on a malformed
    // payload, and still be used after it.
    std::optional<UserStateFields> fields;
    try {
        fields.emplace(UserStateFields::read(payload));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::string> username = fields->text(Tag::username);
    std::optional<std::string> secret = fields->text(Tag::secret);
    if (!username || !secret)
        return std::nullopt;
    LoginRequest request{std::move(*username), std::move(*secret), false};
    const int standbyFields = fields->count(Tag::alertStandby);
    if (standbyFields > 1)
        return std::nullopt;
    if (standbyFields == 1) {
        // A single field with a bad value makes the whole request unreadable; it is not taken as
        // false, which is what a missing field means.
        const std::optional<bool> standby = fields->exactFlag(Tag::alertStandby);
        if (!standby)
            return std::nullopt;
        request.alertStandby = *standby;
    }
    return request;
}

// Only the first field with the tag counts: if its size is wrong the result is nothing, even when
// a later one would fit. The bytes 01 02 read as a uint16_t give 258.
template <class Result>
std::optional<Result> firstFieldNumber(const std::vector<TLVField>& fields, uint16_t tag)
{
    for (const TLVField& field : fields) {
        if (field.tag != tag)
            continue;
        if (field.value.size() != sizeof(Result))
            return std::nullopt;
        BigEndianReader reader(field.value);
        if constexpr (sizeof(Result) == 2)
            return reader.readUInt16();
        else
            return reader.readUInt64();
    }
    return std::nullopt;
}

}  // namespace

MediaDispatchEngine::Actions MediaDispatchEngine::handleLogin(std::span<const uint8_t> payload, const PacketHeader&,
                                                              std::string_view from, double arrivalSeconds)
{
    std::optional<LoginRequest> request = loginRequest(payload);
    if (!request) {
        ++stats_.parseDrops;
        return {};
    }
    const PendingHandshakes::Entry* handshake = handshakes_.find(from);
    if (handshake == nullptr) {
        ++stats_.cryptoDrops;
        return {};
    }
    // Must come before the login is queued, because the queue can hold an address only once.
    if (loginChecks_.holdsAddress(from)) {
        ++stats_.loginRepeatDrops;
        return {};
    }
    LoginCredentialStep step = registry_.startLogin(request->username, request->secret);
    auto* check = std::get_if<PasswordCheck>(&step);
    // With no password to check, the registry's admit() decides at once and the queue is not
    // involved.
    if (check == nullptr) {
        return decideLogin(registry_.admit(request->username, request->alertStandby), request->username,
                           request->alertStandby, from, arrivalSeconds);
    }
    PendingLogin login{std::move(*check), std::move(request->username),
                       std::string(from), request->alertStandby,
                       arrivalSeconds,    handshake->serial};
    // Without a runner the derivation runs inside this call, and the reply is among the actions
    // returned. With one, this call returns no actions and the reply comes from finishLogin().
    if (!passwordCheckRunner_) {
        const bool verified = registry_.passwordVerifier()(login.check.secret, login.check.stored);
        return finishLogin(login, verified, arrivalSeconds);
    }
    queueLoginCheck(std::move(login), arrivalSeconds);
    return {};
}

// The user and network are joined with a newline exactly as grantLogin() notes them. If the two
// forms differed, a known user arriving from a new host would be treated as a stranger.
bool MediaDispatchEngine::loginIsKnown(const std::string& username, std::string_view address, double now) const
{
    return hostHasSignedIn(address, now) ||
           signedInUserNetworks_.contains(username + '\n' + networkKeyText(abuseKey(address)), now);
}

void MediaDispatchEngine::queueLoginCheck(PendingLogin login, double now)
{
    const std::string host(abuseKey(login.from));
    const bool known = loginIsKnown(login.username, login.from, now);
    login.ticket = ++lastLoginTicket_;
    std::string network = networkKeyText(host);
    // The address and serial are copied here because the login is moved into the offer, and the
    // handshake must still be found afterwards.
    const std::string from = login.from;
    const uint64_t handshakeSerial = login.handshakeSerial;
    LoginCheckQueue::Offered offered = loginChecks_.offer({std::move(login), host, std::move(network), known});
    if (offered.displaced) {
        releaseHandshake(*offered.displaced, now);
        ++stats_.loginDisplacedDrops;
    }
    switch (offered.verdict) {
    case LoginCheckQueue::Verdict::queued:
        if (PendingHandshakes::Entry* opened = handshakes_.withSerial(from, handshakeSerial))
            opened->awaitingCheck = true;
        break;
    // Neither refusal sends a reply or marks the handshake, so the same login can simply be
    // offered again when it is resent.
    case LoginCheckQueue::Verdict::hostBusy:
        ++stats_.loginHostBusyDrops;
        return;
    case LoginCheckQueue::Verdict::full:
        ++stats_.loginBacklogDrops;
        return;
    }
    // Called once for each login queued, after the queue holds it. A login displaced later has
    // already had its call, so a worker may ask next() and get nothing.
    passwordCheckRunner_(known ? LoginCheckQueue::Lane::known : LoginCheckQueue::Lane::stranger);
}

// The login taken still counts against its host and address until finishLogin() gets it back, so a
// worker must return every one it takes.
std::optional<PendingLogin> MediaDispatchEngine::takeLoginCheck(LoginCheckQueue::Serving serving)
{
    return loginChecks_.next(serving);
}

void MediaDispatchEngine::releaseHandshake(const PendingLogin& login, double now)
{
    PendingHandshakes::Entry* opened = handshakes_.withSerial(login.from, login.handshakeSerial);
    if (opened == nullptr || !opened->awaitingCheck)
        return;
    // Clearing the flag keeps the wait from being added twice. For a handshake created at 10 s, a
    // login arriving at 12 s and checked by 15 s moves creation to 13 s, so its age is 2 s again,
    // as on arrival.
    opened->awaitingCheck = false;
    // The console had its key exchange's lifetime to sign in with it; the
    // time its login waited for the check does not use that up.
    if (now > login.arrivalSeconds)
        opened->created += now - login.arrivalSeconds;
}

MediaDispatchEngine::Actions MediaDispatchEngine::finishLogin(const PendingLogin& login, bool verified, double now)
{
    // Comes first so that the host's place and the address are freed even when the login turns out
    // stale below.
    loginChecks_.finished(login.ticket);
    releaseHandshake(login, now);
    // The keys the login was opened with, kept while it waited (a key
    // exchange sent again meanwhile keeps them beside its own), answer it.
    if (handshakes_.adopt(login.from, login.handshakeSerial) == nullptr) {
        // A stale login never reaches the registry, so it neither opens a session nor counts as a
        // failure, whatever the check found.
        ++stats_.staleLoginDrops;
        return {};
    }
    const LoginResult result = registry_.finishLogin(login.username, login.check, verified, login.alertStandby);
    // Passes the arrival time, not `now`, so the failure record and the session's times do not
    // depend on how long the check waited.
    return decideLogin(result, login.username, login.alertStandby, login.from, login.arrivalSeconds);
}

MediaDispatchEngine::Actions MediaDispatchEngine::decideLogin(const LoginResult& result, const std::string& username,
                                                              bool alertStandby, std::string_view from,
                                                              double arrivalSeconds)
{
    if (const LoginResult::Granted* grant = result.grant())
        return grantLogin(*grant, alertStandby, from, arrivalSeconds);
    return refuseLogin(*result.rejection(), username, from, arrivalSeconds);
}

MediaDispatchEngine::Actions MediaDispatchEngine::refuseLogin(LoginRejection reason, const std::string& username,
                                                              std::string_view from, double arrivalSeconds)
{
    // Only bad credentials count as a login failure and are reported as LoginRejected. Any other
    // reason is answered as foregroundActive, so a new LoginRejection value would need its own
    // branch.
    const bool badCredentials = reason == LoginRejection::badCredentials;
    if (badCredentials)
        recordLoginFailure(from, arrivalSeconds);
    const Bytes reply =
        badCredentials
            ? loginResultPayload(MediaDispatcher::LoginStatus::badCredentials, badCredentialsMessage, {})
            : loginResultPayload(MediaDispatcher::LoginStatus::foregroundActive, foregroundActiveMessage, {});
    Actions actions;
    // Sealed with the pending handshake, which stays for another try.
    PendingHandshakes::Entry* pending = handshakes_.find(from);
    // Without a pending handshake there are no keys to seal with: no reply goes out, but a
    // LoginRejected is still reported. The session number is 0 because a refused login has none.
    if (pending != nullptr) {
        if (auto sealed = sealControl(PacketType::loginResult, 0, reply, pending->crypto)) {
            actions.emplace_back(Send{std::move(*sealed), std::string(from)});
        }
    }
    if (badCredentials)
        actions.emplace_back(LoginRejected{username, std::string(badCredentialsMessage)});
    return actions;
}

MediaDispatchEngine::Actions MediaDispatchEngine::grantLogin(const LoginResult::Granted& grant, bool alertStandby,
                                                             std::string_view from, double arrivalSeconds)
{
    Actions actions;
    if (grant.displaced) {
        const auto old = sessions_.find(grant.displaced->sessionID);
        if (old != sessions_.end()) {
            // The notice needs the old session's own keys and address, so it is made before the
            // entry goes to forgetSession().
            if (auto notice =
                    sealControl(PacketType::error, old->first, sessionDisplacedPayload(), old->second.crypto)) {
                actions.emplace_back(Send{std::move(*notice), old->second.address});
            }
            actions.push_back(forgetSession(old));
        }
    }
    const Session& session = grant.session;
    // A handshake for this address must exist, as the result of take() is used unchecked:
    // handleLogin() has found one by now, or finishLogin() has adopted it.
    LiveSession live{
        session, std::move(*handshakes_.take(from)), std::string(from), arrivalSeconds, alertStandby, session.username};
    limits_.retainHost(live.address);
    knownHosts_.noteSignIn(live.address, arrivalSeconds);
    signedInUserNetworks_.note(session.username + '\n' + networkKeyText(abuseKey(live.address)), arrivalSeconds);
    LiveSession& registered = sessions_.insert_or_assign(session.sessionID, std::move(live)).first->second;
    // Points at the entry stored in the map, not at `live`, which has been moved from; the index
    // entry must not outlive the stored one.
    sessionIndex_.insertOrAssign(session.sessionID, &registered);
    // A standby session is kept out of the active sessions, and the erase also clears an entry
    // left under the same ID.
    if (alertStandby)
        activeSessions_.erase(session.sessionID);
    else
        activeSessions_.put(session);
    ++activeSessionsVersion_;

    const Bytes reply = loginResultPayload(MediaDispatcher::LoginStatus::ok, {}, rawValue(session.role));
    // The handshake's keys now belong to the session, so the reply is sealed from there and
    // carries the new session's ID.
    auto sealed = sealControl(PacketType::loginResult, session.sessionID, reply, registered.crypto);
    // A reply that cannot be sealed leaves the session registered, unanswered
    // and unstarted, until a later login displaces it or it times out.
    if (!sealed)
        return actions;
    // An alert-standby session gets no media, so nothing is started for it.
    if (!alertStandby)
        actions.emplace_back(SessionStarted{session.username, session.sessionID});
    // The reply goes last, whoever performs the actions and whenever: a
    // console talks as soon as it is answered, and its first audio must find
    // the media path that SessionStarted sets up.
    actions.emplace_back(Send{std::move(*sealed), std::string(from)});
    return actions;
}

// The status byte comes first, and an empty message or role leaves its field out: a grant carries
// status and role, a refusal status and message.
MediaDispatchEngine::Bytes MediaDispatchEngine::loginResultPayload(MediaDispatcher::LoginStatus status,
                                                                   std::string_view message, std::string_view role)
{
    Bytes out;
    const uint8_t raw = MediaDispatcher::rawValue(status);
    TLVField::append(out, Tag::status, std::span<const uint8_t>(&raw, 1));
    if (!message.empty())
        TLVField::append(out, Tag::message, bytesOf(message));
    if (!role.empty())
        TLVField::append(out, Tag::role, bytesOf(role));
    return out;
}

// Uses the same status tag as a login result but with an ErrorCode in it, so only the packet type
// tells a reader which meaning applies.
MediaDispatchEngine::Bytes MediaDispatchEngine::errorPayload(MediaDispatcher::ErrorCode code, std::string_view message)
{
    Bytes out;
    const uint8_t raw = MediaDispatcher::rawValue(code);
    TLVField::append(out, Tag::status, std::span<const uint8_t>(&raw, 1));
    TLVField::append(out, Tag::message, bytesOf(message));
    return out;
}

MediaDispatchEngine::Bytes MediaDispatchEngine::sessionDisplacedPayload()
{
    return errorPayload(MediaDispatcher::ErrorCode::sessionDisplaced, sessionDisplacedMessage);
}

MediaDispatchEngine::Bytes MediaDispatchEngine::kickedPayload()
{
    return errorPayload(MediaDispatcher::ErrorCode::kickedByAdmin, kickedMessage);
}

std::optional<uint16_t> MediaDispatchEngine::u16(const std::vector<TLVField>& fields, uint16_t tag)
{
    return firstFieldNumber<uint16_t>(fields, tag);
}

// A two-byte field is not widened: read through here it gives nothing, the same as a missing one.
std::optional<uint64_t> MediaDispatchEngine::u64(const std::vector<TLVField>& fields, uint16_t tag)
{
    return firstFieldNumber<uint64_t>(fields, tag);
}

}  // namespace rudodivo
