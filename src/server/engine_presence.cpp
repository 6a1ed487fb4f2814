/*
 * Turns user names and a user-to-group map into a sorted snapshot, and carries that snapshot to
 * compact JSON and back. publish() writes the text that encoded() makes, and decode() rebuilds the
 * people from such text, in the order the text lists them, without sorting again.
 */
#include "server/engine_presence.h"

#include <algorithm>

#include "base/json_members.h"
#include "config/admin_config_store.h"

namespace rudodivo {

EnginePresence::EnginePresence(std::vector<std::string> usernames, const std::map<std::string, Uuid>& groups,
                               int64_t at)
    : at(at)
{
    std::sort(usernames.begin(), usernames.end());
    people.reserve(usernames.size());
    for (auto& user : usernames) {
        const auto group = groups.find(user);
        // The group has to be looked up before this line, because the move leaves `user` without a
        // dependable value. A user missing from the map gets an empty group, not an error.
        people.push_back(Person{std::move(user), group != groups.end() ? std::optional(group->second) : std::nullopt});
    }
}

std::string EnginePresence::encoded() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const Person& person : people) {
        nlohmann::json entry{{"user", person.user}};
        json_members::setOptional(entry, "group", person.group);
        list.push_back(std::move(entry));
    }
    // `list` is moved in, so the array of people is not copied a second time.
    return json_members::writeCompact(nlohmann::json{{"at", at}, {"people", std::move(list)}});
}

EnginePresence EnginePresence::decode(std::string_view json)
{
    using namespace json_members;
    const nlohmann::json document = parse(json);
    requireObject(document, "");
    EnginePresence presence;
    presence.at = readRequired(document, "at", "", readInteger);
    presence.people = readList<Person>(
        requiredMember(document, "people", ""), memberPath("", "people"),
        [](const nlohmann::json& value, const std::string& path) {
            requireObject(value, path);
            return Person{readRequired(value, "user", path, readString), readOptional(value, "group", path, readUuid)};
        });
    return presence;
}

void EnginePresence::publish(const std::filesystem::path& file) const
{
    AdminConfigStore::writeOwnerOnly(encoded(), file);
}

}  // namespace rudodivo
