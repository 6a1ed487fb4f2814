/*
 * Keeps the account table and the live sessions of signed-in operators, and turns credentials into
 * a session or a refusal. A login looks up the account, settles the credentials or hands back a
 * password check, and then looks the account up again before a session is created, because the
 * table may be replaced between the steps. Three containers describe the sessions and must change
 * together: the sessions by identifier, the identifier held by each user, and the set of those on
 * alert standby. Command checks read both the session and the current account, so a live session
 * alone grants nothing.
 */
#include "accounts/session_registry.h"

#include <utility>
#include <variant>

#include "accounts/cloud_ticket.h"
#include "accounts/password_hash.h"

namespace rudodivo {
namespace {

// Names are matched exactly, so "Ann" and "ann" are two accounts.
std::unordered_map<std::string, UserRecord> userTable(const std::vector<UserRecord>& users)
{
    std::unordered_map<std::string, UserRecord> table;
    table.reserve(users.size());
    // The first record of a user name wins; later ones are ignored.
    for (const auto& record : users)
        table.try_emplace(record.username, record);
    return table;
}

}  // namespace

// An empty clock or verifier is replaced by the real one here, since calling an empty
// std::function throws. The verifier parameter defaults to empty, so this is the usual path for
// it.
SessionRegistry::SessionRegistry(std::vector<UserRecord> users, std::string orgID,
                                 std::vector<std::string> ticketPublicKeysBase64, WallClock wallClock,
                                 PasswordVerifier verifier)
    : users_(userTable(users)),
      orgID_(std::move(orgID)),
      ticketPublicKeysBase64_(std::move(ticketPublicKeysBase64)),
      wallClock_(wallClock ? std::move(wallClock) : WallClock(systemWallClockNow)),
      verifier_(verifier ? std::move(verifier) : PasswordVerifier(PasswordHash::verify))
{
}

SessionRegistry::SessionRegistry(std::vector<UserRecord> users, std::string orgID,
                                 const CloudTicketKeySettings& ticketKeys, WallClock wallClock,
                                 PasswordVerifier verifier)
    : SessionRegistry(std::move(users), std::move(orgID), ticketKeys.publicKeysBase64, std::move(wallClock),
                      std::move(verifier))
{
}

SessionRegistry SessionRegistry::withTicketKey(std::vector<UserRecord> users, std::string orgID,
                                               std::string ticketPublicKeyBase64, WallClock wallClock)
{
    std::vector<std::string> keys;
    keys.push_back(std::move(ticketPublicKeyBase64));
    return SessionRegistry(std::move(users), std::move(orgID), std::move(keys), std::move(wallClock));
}

void SessionRegistry::updateUsers(const std::vector<UserRecord>& users)
{
    // Pointers obtained from enabledRecord() or loginCandidate() dangle after this assignment, so
    // none may be kept across it. Sessions of a removed or disabled account stay listed, but their
    // commands are refused from now on.
    users_ = userTable(users);
}

const UserRecord* SessionRegistry::loginCandidate(const std::string& username) const
{
    const UserRecord* record = enabledRecord(username);
    // An account without a stored secret can never sign in.
    return record != nullptr && !record->secret.empty() ? record : nullptr;
}

namespace {

// With `decides` false, finishLogin() refuses whatever the verifier answers; the check exists only
// for its cost. Both strings are copied because the check may outlive the caller's view of the
// secret.
PasswordCheck refusalStandInCheck(std::string_view secret)
{
    return PasswordCheck{std::string(secret), std::string(PasswordHash::refusalStandIn), false};
}

LoginResult credentialsRefused()
{
    return LoginResult::rejected(LoginRejection::badCredentials);
}

}  // namespace

LoginCredentialStep SessionRegistry::startLogin(const std::string& username, std::string_view secret) const
{
    const UserRecord* record = loginCandidate(username);
    if (record == nullptr)
        return refusalStandInCheck(secret);
    // A secret shaped like a ticket is checked only as a ticket, never also as
    // a password.
    if (CloudTicket::looksLikeATicket(secret)) {
        // The ticket is checked against the name in the account record, this organisation and the
        // time of this call. An account needs a stored secret even to sign in by ticket, since
        // loginCandidate() has already filtered it.
        if (CloudTicket::verify(secret, record->username, orgID_, wallClock_(), ticketPublicKeysBase64_))
            return CredentialsAccepted{};
        return refusalStandInCheck(secret);
    }
    // A derived form is left to the caller as a deciding check, so the slow work need not happen
    // here.
    if (PasswordHash::isHashed(record->secret))
        return PasswordCheck{std::string(secret), record->secret, true};
    // A plain stored password is compared at once; a mismatch still spends
    // one derivation.
    if (verifier_(secret, record->secret))
        return CredentialsAccepted{};
    return refusalStandInCheck(secret);
}

LoginResult SessionRegistry::login(const std::string& username, std::string_view secret, bool alertStandby)
{
    const LoginCredentialStep step = startLogin(username, secret);
    // The verifier runs even for a check that cannot admit anyone, which is how the refusal spends
    // its derivation.
    if (const auto* check = std::get_if<PasswordCheck>(&step))
        return finishLogin(username, *check, verifier_(check->secret, check->stored), alertStandby);
    return admit(username, alertStandby);
}

LoginResult SessionRegistry::finishLogin(const std::string& username, const PasswordCheck& check, bool verified,
                                         bool alertStandby)
{
    if (!check.decides || !verified)
        return credentialsRefused();
    const UserRecord* record = loginCandidate(username);
    // The account is looked up afresh rather than carried over from startLogin(). If the password
    // was replaced during the derivation, the old one matched a form that no longer counts, and
    // the login is refused.
    if (record == nullptr || record->secret != check.stored)
        return credentialsRefused();
    return admit(*record, alertStandby);
}

LoginResult SessionRegistry::admit(const std::string& username, bool alertStandby)
{
    const UserRecord* record = loginCandidate(username);
    if (record == nullptr)
        return credentialsRefused();
    return admit(*record, alertStandby);
}

// Creates the session once the credentials are settled. Say ann's first login gets session 1: a
// second ordinary login gets 2 and returns session 1 as displaced, while a standby login after
// that is rejected and leaves the counter at 3.
LoginResult SessionRegistry::admit(const UserRecord& record, bool alertStandby)
{
    std::optional<Session> displaced;
    if (const auto held = sessionOfUser_.find(record.username); held != sessionOfUser_.end()) {
        const uint64_t id = held->second;
        const bool standby = alertStandbySessionIDs_.contains(id);
        // Alert standby never displaces an ordinary session; a newer ordinary
        // login always wins.
        if (alertStandby && !standby)
            return LoginResult::rejected(LoginRejection::foregroundActive);
        // Copied before the erase so that the caller learns which session ended. at() relies on
        // the user index never naming a session that is gone.
        displaced = sessions_.at(id);
        sessions_.erase(id);
        alertStandbySessionIDs_.erase(id);
    }

    Session session{nextSessionID_, record.username, record.role, orgID_};
    ++nextSessionID_;
    sessions_.emplace(session.sessionID, session);
    // Overwrites the entry of a displaced session, which still holds the old identifier at this
    // point.
    sessionOfUser_.insert_or_assign(session.username, session.sessionID);
    if (alertStandby)
        alertStandbySessionIDs_.insert(session.sessionID);
    // The session is moved from last, after both containers have taken their copies.
    return LoginResult::granted(std::move(session), std::move(displaced));
}

void SessionRegistry::enterAlertStandby(uint64_t sessionID)
{
    // Unknown identifiers are ignored, which keeps the standby set a subset of the live sessions.
    if (sessions_.contains(sessionID))
        alertStandbySessionIDs_.insert(sessionID);
}

void SessionRegistry::logout(uint64_t sessionID)
{
    if (const auto found = sessions_.find(sessionID); found != sessions_.end()) {
        // The index entry goes first, because its key is read from the session that the next line
        // destroys.
        sessionOfUser_.erase(found->second.username);
        sessions_.erase(found);
    }
    alertStandbySessionIDs_.erase(sessionID);
}

// Unlike loginCandidate(), this does not ask for a stored secret: a user whose secret is emptied
// cannot sign in again, but an existing session keeps its command rights.
const UserRecord* SessionRegistry::enabledRecord(const std::string& username) const
{
    const auto found = users_.find(username);
    if (found == users_.end() || !found->second.enabled)
        return nullptr;
    return &found->second;
}

bool SessionRegistry::sessionBelongsTo(uint64_t sessionID, const std::string& username) const
{
    const auto found = sessions_.find(sessionID);
    return found != sessions_.end() && found->second.username == username;
}

bool SessionRegistry::authorizesAdminCommand(const AdminCommandOrigin& origin) const
{
    if (!sessionBelongsTo(origin.sessionID, origin.username))
        return false;
    // The role comes from the current table, not from the session, which keeps the role it had at
    // login. An admin demoted to guest loses admin commands without signing out.
    const UserRecord* record = enabledRecord(origin.username);
    return record != nullptr && record->role == UserRole::admin;
}

bool SessionRegistry::authorizesSessionCommand(const SessionCommandOrigin& origin) const
{
    // Any role is enough here, guests included.
    return sessionBelongsTo(origin.sessionID, origin.username) && enabledRecord(origin.username) != nullptr;
}

bool SessionRegistry::hasEnabledUser(const std::string& username) const
{
    return enabledRecord(username) != nullptr;
}

std::vector<Session> SessionRegistry::activeSessions() const
{
    std::vector<Session> out;
    out.reserve(sessions_.size());
    for (const auto& [id, session] : sessions_)
        out.push_back(session);
    return out;
}

}  // namespace rudodivo
