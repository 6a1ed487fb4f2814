#pragma once

// The engine's view of one account: the credentials and role that the
// session registry checks logins against. Built from the configuration's
// accounts (AdminConfig::engineUserRecords) and read from the first,
// older configuration format (a bare list of these records).
//
// `secret` holds the account's password in the form the configuration
// keeps it. Never log or print it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decoding_error.h"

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

namespace user_record_detail {

inline const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key, const std::string& path)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        throw DecodingError(DecodingError::Kind::keyNotFound, path,
                            std::string("missing required member \"") + key + "\"");
    }
    if (found->is_null()) {
        throw DecodingError(DecodingError::Kind::valueNotFound, path + "." + key, "expected a value, found null");
    }
    return *found;
}

inline std::string requiredString(const nlohmann::json& object, const char* key, const std::string& path)
{
    const nlohmann::json& value = requiredMember(object, key, path);
    if (!value.is_string()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, path + "." + key, "expected a string");
    }
    return value.get<std::string>();
}

}  // namespace user_record_detail

// Decodes one role from a JSON string equal to a raw text exactly.
// Throws DecodingError (typeMismatch for a non-string, dataCorrupted for an
// unknown text).
inline UserRole decodeUserRole(const nlohmann::json& value, const std::string& path)
{
    if (!value.is_string()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, path, "expected a string");
    }
    const auto role = userRoleFromRawValue(value.get_ref<const std::string&>());
    if (!role) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, path,
                            "cannot initialize UserRole from invalid string value");
    }
    return *role;
}

// Decodes one record from a JSON object with the members "username",
// "secret", "role", "displayName" and "enabled", all required; unknown
// members are ignored. Throws DecodingError naming the offending member.
inline UserRecord decodeUserRecord(const nlohmann::json& value, const std::string& path = {})
{
    using user_record_detail::requiredMember;
    using user_record_detail::requiredString;
    if (!value.is_object()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, path, "expected an object");
    }
    UserRecord record;
    record.username = requiredString(value, "username", path);
    record.secret = requiredString(value, "secret", path);
    record.role = decodeUserRole(requiredMember(value, "role", path), path + ".role");
    record.displayName = requiredString(value, "displayName", path);
    const nlohmann::json& enabled = requiredMember(value, "enabled", path);
    if (!enabled.is_boolean()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, path + ".enabled", "expected a boolean");
    }
    record.enabled = enabled.get<bool>();
    return record;
}

// Decodes a JSON array of records; one bad record fails the whole list.
inline std::vector<UserRecord> decodeUserRecordList(const nlohmann::json& value, const std::string& path = {})
{
    if (!value.is_array()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, path, "expected an array");
    }
    std::vector<UserRecord> records;
    records.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        records.push_back(decodeUserRecord(value[i], path + "[" + std::to_string(i) + "]"));
    }
    return records;
}

}  // namespace rudodivo
