#pragma once

// Reading user records from JSON: the first, older configuration format kept
// the accounts as a bare list of these records. Any thread; no state.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "accounts/user_record.h"

namespace rudodivo {

// One role from a JSON string equal to a raw text exactly. Throws
// DecodingError (typeMismatch for a non-string, dataCorrupted for an unknown
// text).
UserRole decodeUserRole(const nlohmann::json& value, const std::string& path);

// One record from a JSON object with the members "username", "secret",
// "role", "displayName" and "enabled", all required; unknown members are
// ignored. Throws DecodingError naming the offending member.
UserRecord decodeUserRecord(const nlohmann::json& value, const std::string& path = {});

// A JSON array of records; one bad record fails the whole list.
std::vector<UserRecord> decodeUserRecordList(const nlohmann::json& value, const std::string& path = {});

}  // namespace rudodivo
