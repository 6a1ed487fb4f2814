/*
 * Checks times and revisions, assembles the JSON of command bodies and makes identifiers, without
 * keeping any state. A body begins in commandHeader(), the caller appends its own members, and
 * encodeBody() turns the result into text or refuses it. Time arithmetic goes through
 * overflow-checking builtins, because plain signed overflow would be undefined behaviour.
 */
#include "cloud/cloud_command_rules.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/uuid.h"

namespace rudodivo::CloudCommandRules {

int64_t milliseconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

bool isValid(int64_t issuedAt, int64_t lifetime, int64_t now)
{
    int64_t age = 0;
    // A difference that does not fit lies below -5000 (issued far ahead) or
    // above any lifetime (issued long ago): expired either way.
    if (__builtin_sub_overflow(now, issuedAt, &age))
        return false;
    // With a lifetime of 10000, ages from -5000 to 9999 are valid, while -5001 and 10000 are not.
    return age >= -futureSlackMs && age < lifetime;
}

int64_t later(int64_t at, int64_t delay)
{
    int64_t sum = 0;
    // Only a negative delay can pass the lower end of the range and only a positive one the upper
    // end, so its sign picks the limit.
    if (__builtin_add_overflow(at, delay, &sum))
        return delay < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return sum;
}

bool isUsableRevision(int64_t revision)
{
    return revision >= 0 && revision <= maxUsableRevision;
}

nlohmann::ordered_json commandHeader(const std::string& id, const std::string& productionID, const std::string& boxID,
                                     int64_t expectedRevision, const std::string& actor, uint64_t sessionID)
{
    nlohmann::ordered_json header;
    header["id"] = id;
    header["productionID"] = productionID;
    header["boxID"] = boxID;
    header["expectedRevision"] = expectedRevision;
    header["actor"] = actor;
    header["sessionID"] = std::to_string(sessionID);
    return header;
}

std::optional<std::string> encodeBody(const nlohmann::ordered_json& body)
{
    std::string text;
    try {
        // By default dump() throws on malformed UTF-8, which the handler below turns into a
        // refusal.
        text = body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (text.empty() || text.size() > maxBodyBytes)
        return std::nullopt;
    return text;
}

std::string newCommandID()
{
    std::string text = Uuid::random().uuidString();
    // The cast to unsigned char matters because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

}  // namespace rudodivo::CloudCommandRules
