/*
 * Turns a BootstrapPayload into JSON text and back. Encoding builds a JSON tree with the toJson()
 * overloads and writes it compactly; decoding parses the text and fills the structs member by
 * member, handing nested lists to a reader for their element type. The two directions share
 * nothing but the member names, so a name, type or optional member changed on one side has to be
 * changed on the other.
 */
#include "control_messages/bootstrap_payload.h"

#include "base/json_members.h"

namespace rudodivo {
namespace {

using json = nlohmann::json;
using json_members::readBool;
using json_members::readInteger;
using json_members::readOptional;
using json_members::readRequired;
using json_members::readString;
using json_members::setOptional;

// For lists of structs, each converted by its own toJson() overload, in the list's order. Starting
// from json::array() matters for an empty list: it gives [], where a default json value would be
// null.
template <class T>
json arrayOf(const std::vector<T>& list)
{
    json array = json::array();
    for (const T& element : list)
        array.push_back(toJson(element));
    return array;
}

// Null is a valid element here and means an empty slot, so it is caught before readInteger sees
// it. Reading [4, null, 9] gives three slots with the middle one empty.
std::optional<int64_t> readSlot(const json& value, const std::string& path)
{
    if (value.is_null())
        return std::nullopt;
    return readInteger(value, path);
}

}  // namespace

json toJson(const BootstrapPayload::Channel& channel)
{
    json object = json::object();
    object["id"] = channel.id;
    object["label"] = channel.label;
    object["abbreviation"] = channel.abbreviation;
    // The one optional member of a channel; readBootstrapChannel() reads it with readOptional and
    // the other four with readRequired.
    setOptional(object, "colorHex", channel.colorHex);
    object["mode"] = channel.mode;
    return object;
}

json toJson(const BootstrapPayload::Group& group)
{
    json object = json::object();
    object["id"] = group.id;
    object["name"] = group.name;
    json slots = json::array();
    // An empty slot is written as null rather than left out, because position counts: slots 4,
    // empty, 9 become [4, null, 9], and without the null the 9 would move from index 2 to index 1.
    for (const std::optional<int64_t>& slot : group.slots) {
        if (slot) {
            slots.push_back(*slot);
        } else {
            slots.push_back(nullptr);
        }
    }
    object["slots"] = std::move(slots);
    return object;
}

// Both strings are written just as the struct holds them, and readCrewCredential() requires both.
json toJson(const BootstrapPayload::CrewCredential& credential)
{
    json object = json::object();
    object["username"] = credential.username;
    object["password"] = credential.password;
    return object;
}

json toJson(const BootstrapPayload& payload)
{
    json object = json::object();
    object["protocolVersion"] = payload.protocolVersion;
    object["serverName"] = payload.serverName;
    object["mediaPort"] = payload.mediaPort;
    object["role"] = payload.role;
    object["displayName"] = payload.displayName;
    object["channelsLocked"] = payload.channelsLocked;
    object["settingsLocked"] = payload.settingsLocked;
    // Channels and groups need arrayOf() as their elements are structs; the lists of plain values
    // below are converted by the JSON library itself.
    object["channels"] = arrayOf(payload.channels);
    object["groups"] = arrayOf(payload.groups);
    setOptional(object, "startupGroupIndex", payload.startupGroupIndex);
    object["adminGroupIndexes"] = payload.adminGroupIndexes;
    object["talkAllowed"] = payload.talkAllowed;
    object["listenAllowed"] = payload.listenAllowed;
    object["allowedFeeds"] = payload.allowedFeeds;
    setOptional(object, "defaultFeed", payload.defaultFeed);
    setOptional(object, "allowedFeedNames", payload.allowedFeedNames);
    setOptional(object, "configEpoch", payload.configEpoch);
    // Unset leaves the member out, while a list that is set but empty is written as [], so the two
    // cases stay distinct in the text.
    if (payload.crewCredentials)
        object["crewCredentials"] = arrayOf(*payload.crewCredentials);
    return object;
}

std::string encodeBootstrapPayload(const BootstrapPayload& payload)
{
    return json_members::writeCompact(toJson(payload));
}

// Has the (value, path) form that readList calls for each element, as do the group and credential
// readers below.
BootstrapPayload::Channel readBootstrapChannel(const json& value, const std::string& path)
{
    json_members::requireObject(value, path);
    BootstrapPayload::Channel channel;
    channel.id = readRequired(value, "id", path, readString);
    channel.label = readRequired(value, "label", path, readString);
    channel.abbreviation = readRequired(value, "abbreviation", path, readString);
    channel.colorHex = readOptional(value, "colorHex", path, readString);
    channel.mode = readRequired(value, "mode", path, readString);
    return channel;
}

BootstrapPayload::Group readBootstrapGroup(const json& value, const std::string& path)
{
    json_members::requireObject(value, path);
    BootstrapPayload::Group group;
    group.id = readRequired(value, "id", path, readString);
    group.name = readRequired(value, "name", path, readString);
    // The lambda fits readList, which also needs the element type and an element reader, to the
    // two-argument form readRequired calls. The element type is optional so that readSlot can
    // return an empty slot.
    group.slots = readRequired(value, "slots", path, [](const json& slots, const std::string& slotsPath) {
        return json_members::readList<std::optional<int64_t>>(slots, slotsPath, readSlot);
    });
    return group;
}

BootstrapPayload::CrewCredential readCrewCredential(const json& value, const std::string& path)
{
    json_members::requireObject(value, path);
    BootstrapPayload::CrewCredential credential;
    credential.username = readRequired(value, "username", path, readString);
    credential.password = readRequired(value, "password", path, readString);
    return credential;
}

// Fills a local payload and returns it whole, so an exception from a reader leaves the caller with
// nothing half filled. Members are looked up by name: their order in the text does not matter, and
// names not listed here are not looked at.
BootstrapPayload readBootstrapPayload(const json& value)
{
    const std::string path;
    // Comes first because the reads below look up members, which only an object has.
    json_members::requireObject(value, path);
    BootstrapPayload payload;
    payload.protocolVersion = readRequired(value, "protocolVersion", path, readInteger);
    payload.serverName = readRequired(value, "serverName", path, readString);
    payload.mediaPort = readRequired(value, "mediaPort", path, readInteger);
    payload.role = readRequired(value, "role", path, readString);
    payload.displayName = readRequired(value, "displayName", path, readString);
    payload.channelsLocked = readRequired(value, "channelsLocked", path, readBool);
    payload.settingsLocked = readRequired(value, "settingsLocked", path, readBool);
    payload.channels = readRequired(value, "channels", path, [](const json& list, const std::string& listPath) {
        return json_members::readList<BootstrapPayload::Channel>(list, listPath, readBootstrapChannel);
    });
    payload.groups = readRequired(value, "groups", path, [](const json& list, const std::string& listPath) {
        return json_members::readList<BootstrapPayload::Group>(list, listPath, readBootstrapGroup);
    });
    // Optional here because toJson() writes it through setOptional; readRequired would tie the
    // decoder to senders that set it.
    payload.startupGroupIndex = readOptional(value, "startupGroupIndex", path, readInteger);
    payload.adminGroupIndexes = readRequired(value, "adminGroupIndexes", path, json_members::readIntegerList);
    payload.talkAllowed = readRequired(value, "talkAllowed", path, json_members::readIntegerList);
    payload.listenAllowed = readRequired(value, "listenAllowed", path, json_members::readIntegerList);
    payload.allowedFeeds = readRequired(value, "allowedFeeds", path, json_members::readIntegerList);
    payload.defaultFeed = readOptional(value, "defaultFeed", path, readInteger);
    payload.allowedFeedNames = readOptional(value, "allowedFeedNames", path, json_members::readStringList);
    // The one number read with readUnsigned64 instead of readInteger.
    payload.configEpoch = readOptional(value, "configEpoch", path, json_members::readUnsigned64);
    // A list inside an optional member: the lambda is for the case where there is a list to read,
    // and each element then has to be a full credential.
    payload.crewCredentials =
        readOptional(value, "crewCredentials", path, [](const json& list, const std::string& listPath) {
            return json_members::readList<BootstrapPayload::CrewCredential>(list, listPath, readCrewCredential);
        });
    return payload;
}

BootstrapPayload decodeBootstrapPayload(std::string_view bytes)
{
    // Works in two stages: text that is not valid JSON stops in parse(), before a member is read,
    // and a wrong shape is left to the readers.
    return readBootstrapPayload(json_members::parse(bytes));
}

}  // namespace rudodivo
