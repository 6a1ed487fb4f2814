#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "accounts/user_record.h"

namespace rudodivo {

// One signed-in operator.
struct Session {
    uint64_t sessionID = 0;           // carried in every packet header of the session; never 0
    std::string username;             // as stored in the record that admitted the session
    UserRole role = UserRole::guest;  // the record's role at the moment of login
    std::string orgID;

    friend bool operator==(const Session&, const Session&) = default;
};

// The session that sent an admin command.
struct AdminCommandOrigin {
    std::string username;
    uint64_t sessionID = 0;

    friend bool operator==(const AdminCommandOrigin&, const AdminCommandOrigin&) = default;
};

// The session that sent a session command (push-token registration, alerting a user).
struct SessionCommandOrigin {
    std::string username;
    uint64_t sessionID = 0;

    friend bool operator==(const SessionCommandOrigin&, const SessionCommandOrigin&) = default;
};

enum class LoginRejection {
    // Unknown user, disabled account, account without a stored secret, wrong
    // password or ticket: never told apart.
    badCredentials,
    // An alert-standby login while the user has an ordinary session.
    foregroundActive,
};

// The outcome of a login: granted (the new session and the user's previous
// session that it replaced, if any) or rejected.
class LoginResult {
public:
    struct Granted {
        Session session;
        std::optional<Session> displaced;

        friend bool operator==(const Granted&, const Granted&) = default;
    };

    static LoginResult granted(Session session, std::optional<Session> displaced = std::nullopt)
    {
        return LoginResult(Granted{std::move(session), std::move(displaced)});
    }
    static LoginResult rejected(LoginRejection reason) { return LoginResult(reason); }

    bool isGranted() const { return std::holds_alternative<Granted>(value_); }
    // The grant, or nullptr for a rejection.
    const Granted* grant() const { return std::get_if<Granted>(&value_); }
    // The reason of a rejection, or nothing for a grant.
    std::optional<LoginRejection> rejection() const
    {
        if (const auto* reason = std::get_if<LoginRejection>(&value_))
            return *reason;
        return std::nullopt;
    }

    friend bool operator==(const LoginResult&, const LoginResult&) = default;

private:
    explicit LoginResult(std::variant<Granted, LoginRejection> value) : value_(std::move(value)) {}

    std::variant<Granted, LoginRejection> value_;
};

}  // namespace rudodivo
