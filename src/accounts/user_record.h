#pragma once

// The engine's view of one account: the credentials and role that the
// session registry checks logins against. Built from the configuration's
// accounts (AdminConfig::engineUserRecords) and read from the first,
// older configuration format (a bare list of these records; see
// user_record_json.h).
//
// `secret` holds the account's password in the form the configuration
// keeps it. Never log or print it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rudodivo {

enum class UserRole {
    admin,
    operator_,
    guest,
};

// "ADMIN", "OPERATOR", "GUEST".
constexpr std::string_view rawValue(UserRole role)
{
    switch (role) {
    case UserRole::admin:
        return "ADMIN";
    case UserRole::operator_:
        return "OPERATOR";
    case UserRole::guest:
        return "GUEST";
    }
    return "GUEST";
}

// The role whose raw text equals `text` exactly (upper case), or none.
constexpr std::optional<UserRole> userRoleFromRawValue(std::string_view text)
{
    if (text == "ADMIN") {
        return UserRole::admin;
    }
    if (text == "OPERATOR") {
        return UserRole::operator_;
    }
    if (text == "GUEST") {
        return UserRole::guest;
    }
    return std::nullopt;
}

struct UserRecord {
    std::string username;
    std::string secret;
    UserRole role = UserRole::guest;
    std::string displayName;
    bool enabled = false;

    UserRecord() = default;
    UserRecord(std::string username_, std::string secret_, UserRole role_, std::string displayName_, bool enabled_)
        : username(std::move(username_)),
          secret(std::move(secret_)),
          role(role_),
          displayName(std::move(displayName_)),
          enabled(enabled_)
    {
    }

    // A copy in which each given value replaces its field; the user name
    // never changes.
    [[nodiscard]] UserRecord updated(std::optional<std::string> newSecret = std::nullopt,
                                     std::optional<UserRole> newRole = std::nullopt,
                                     std::optional<std::string> newDisplayName = std::nullopt,
                                     std::optional<bool> newEnabled = std::nullopt) const
    {
        UserRecord copy = *this;
        if (newSecret)
            copy.secret = std::move(*newSecret);
        if (newRole)
            copy.role = *newRole;
        if (newDisplayName)
            copy.displayName = std::move(*newDisplayName);
        if (newEnabled)
            copy.enabled = *newEnabled;
        return copy;
    }

    friend bool operator==(const UserRecord&, const UserRecord&) = default;
};

}  // namespace rudodivo
