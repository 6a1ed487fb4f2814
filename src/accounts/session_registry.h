#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/cloud_ticket_key_settings.h"
#include "accounts/login_credential_step.h"
#include "accounts/session.h"
#include "accounts/user_record.h"
#include "accounts/wall_clock.h"

namespace rudodivo {

// The engine's table of accounts and of signed-in operators: decides every
// media login (password or cloud ticket), keeps at most one session per user,
// hands out session identifiers from 1 and answers the two command
// authorisation questions from the current user table.
//
// Every refusal spends the work of exactly one check against a derived
// password form (the account's own, or `PasswordHash::refusalStandIn`), so
// that its timing does not tell an unknown, disabled or secret-less account
// from a wrong password.
//
// A login is decided in two steps, so that an owner can run the derivation
// (≈ 50 ms) away from its lock: startLogin() says what the credentials need;
// a password check is answered by passwordVerifier() (on any thread: it reads
// nothing of the registry) and handed to finishLogin(); credentials accepted
// at once go to admit(). login() runs the steps in one call.
//
// A plain value with no lock of its own: the owner serialises every call.
class SessionRegistry {
public:
    // `PasswordHash::verify` in service; tests inject a counting or cheaper one.
    using PasswordVerifier = std::function<bool(std::string_view password, std::string_view stored)>;

    SessionRegistry(std::vector<UserRecord> users, std::string orgID, std::vector<std::string> ticketPublicKeysBase64,
                    WallClock wallClock = systemWallClockNow, PasswordVerifier verifier = {});
    SessionRegistry(std::vector<UserRecord> users, std::string orgID, const CloudTicketKeySettings& ticketKeys,
                    WallClock wallClock = systemWallClockNow, PasswordVerifier verifier = {});
    static SessionRegistry withTicketKey(std::vector<UserRecord> users, std::string orgID,
                                         std::string ticketPublicKeyBase64, WallClock wallClock = systemWallClockNow);

    // Replaces the user table; sessions, standby set and identifier counter stay.
    void updateUsers(const std::vector<UserRecord>& users);

    // The two steps at once, the derivation included.
    LoginResult login(const std::string& username, std::string_view secret, bool alertStandby);

    // Step one: accepted at once, or the one password check the login needs
    // (the account's own derived form, or the refusal stand-in for an
    // unknown, disabled or secret-less account, a plain password that does
    // not match or a ticket that does not verify).
    LoginCredentialStep startLogin(const std::string& username, std::string_view secret) const;
    // Step two of a login whose credentials were accepted at once: a new
    // session under the displacement and alert-standby rules, or a refusal
    // when the account can no longer sign in.
    LoginResult admit(const std::string& username, bool alertStandby);
    // Step two after a password check: admitted only when the check decides,
    // it verified, and the account is still enabled with the very stored form
    // that was verified (it may have changed while the check ran); then as
    // admit().
    LoginResult finishLogin(const std::string& username, const PasswordCheck& check, bool verified, bool alertStandby);
    // The check of a presented password against a stored form; safe to call
    // on any thread.
    const PasswordVerifier& passwordVerifier() const { return verifier_; }

    void enterAlertStandby(uint64_t sessionID);
    void logout(uint64_t sessionID);

    bool authorizesAdminCommand(const AdminCommandOrigin& origin) const;
    bool authorizesSessionCommand(const SessionCommandOrigin& origin) const;
    bool hasEnabledUser(const std::string& username) const;

    // All live sessions, ordinary and alert-standby, in no particular order.
    std::vector<Session> activeSessions() const;

    const std::string& orgID() const { return orgID_; }
    const std::vector<std::string>& ticketPublicKeysBase64() const { return ticketPublicKeysBase64_; }
    const std::unordered_map<std::string, UserRecord>& users() const { return users_; }
    const std::map<uint64_t, Session>& sessions() const { return sessions_; }
    const std::set<uint64_t>& alertStandbySessionIDs() const { return alertStandbySessionIDs_; }
    uint64_t nextSessionID() const { return nextSessionID_; }

private:
    // The record a login may be admitted to: known, enabled, with a stored secret.
    const UserRecord* loginCandidate(const std::string& username) const;
    LoginResult admit(const UserRecord& record, bool alertStandby);
    const UserRecord* enabledRecord(const std::string& username) const;
    bool sessionBelongsTo(uint64_t sessionID, const std::string& username) const;

    std::unordered_map<std::string, UserRecord> users_;
    std::string orgID_;
    std::map<uint64_t, Session> sessions_;
    // The session of each signed-in user (there is at most one), so that a
    // login finds the one it displaces without walking every session.
    std::unordered_map<std::string, uint64_t> sessionOfUser_;
    std::set<uint64_t> alertStandbySessionIDs_;
    uint64_t nextSessionID_ = 1;
    std::vector<std::string> ticketPublicKeysBase64_;
    WallClock wallClock_;
    PasswordVerifier verifier_;
};

}  // namespace rudodivo
