/*
 * Decodes accounts from JSON in three layers, from list to record to role, passing the path down
 * so that an error can say where it arose. Failures leave by exception, so a partly filled record
 * never reaches the caller.
 */
#include "accounts/user_record_json.h"

#include <nlohmann/json.hpp>

#include "base/decoding_error.h"
#include "base/json_members.h"

namespace rudodivo {

using json_members::readBool;
using json_members::readList;
using json_members::readRequired;
using json_members::readString;

UserRole decodeUserRole(const nlohmann::json& value, const std::string& path)
{
    // The match is case-sensitive: "ADMIN" decodes, while "admin" ends in the dataCorrupted error
    // below.
    const auto role = userRoleFromRawValue(readString(value, path));
    if (!role) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, path,
                            "cannot initialize UserRole from invalid string value");
    }
    return *role;
}

UserRecord decodeUserRecord(const nlohmann::json& value, const std::string& path)
{
    json_members::requireObject(value, path);
    UserRecord record;
    record.username = readRequired(value, "username", path, readString);
    record.secret = readRequired(value, "secret", path, readString);
    // decodeUserRole() has the same signature as the readString and readBool readers, so it plugs
    // in as the member's reader.
    record.role = readRequired(value, "role", path, decodeUserRole);
    record.displayName = readRequired(value, "displayName", path, readString);
    record.enabled = readRequired(value, "enabled", path, readBool);
    return record;
}

std::vector<UserRecord> decodeUserRecordList(const nlohmann::json& value, const std::string& path)
{
    return readList<UserRecord>(value, path, [](const nlohmann::json& element, const std::string& elementPath) {
        return decodeUserRecord(element, elementPath);
    });
}

}  // namespace rudodivo
