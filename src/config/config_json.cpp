/*
 * Converts the configuration between its C++ records and nlohmann::json trees. toJson(AdminConfig)
 * and readAdminConfig handle the whole document and work down through the writers or readers of
 * the nested records, so both sides must agree on member names and value shapes. The strict
 * readers take a path beside the value, so that an error names the spot that caused it, and a
 * throw abandons the record being built. No state is kept between calls. Levels, slot counts and
 * references between records pass through as they stand: nothing here clamps them or looks up an
 * id.
 */
#include "config/config_json.h"

#include <cmath>
#include <limits>

#include "base/decoding_error.h"
#include "base/json_members.h"

namespace rudodivo::config_json {
namespace {

using json = nlohmann::json;
using Kind = DecodingError::Kind;

using json_members::elementPath;
using json_members::integerValue;
using json_members::memberPath;
using json_members::readBool;
using json_members::readInteger;
using json_members::readList;
using json_members::readOptional;
using json_members::readRequired;
using json_members::readString;
using json_members::readStringList;
using json_members::readUuid;
using json_members::requireArray;
using json_members::requiredMember;
using json_members::requireObject;
using json_members::throwTypeMismatch;

// Both bounds are inclusive. The check runs on the full 64-bit number, so callers can narrow the
// result without losing bits. With bounds 0 and 255, the value 255 passes and 256 throws with
// "number 256 is outside 0...255".
std::int64_t readIntegerInRange(const json& value, const std::string& path, std::int64_t lowest, std::int64_t highest)
{
    const std::int64_t number = readInteger(value, path);
    if (number < lowest || number > highest) {
        throw DecodingError(Kind::dataCorrupted, path,
                            "number " + std::to_string(number) + " is outside " + std::to_string(lowest) + "..." +
                                std::to_string(highest));
    }
    return number;
}

// Wraps the range check in the (value, path) form that readOptional takes as its reader. The
// bounds are those of std::uint16_t, so the cast is exact; unchecked, 65536 would turn into 0.
// Port 0 is accepted.
std::uint16_t readPort(const json& value, const std::string& path)
{
    return static_cast<std::uint16_t>(readIntegerInRange(value, path, 0, 65535));
}

// The map is stored as one flat array, ids at even indexes and grants at odd ones. For [A, g1, B,
// g2] the loop runs at i = 0 and i = 2 and reads the pairs (0, 1) and (2, 3). An empty array gives
// an empty map.
UserAccount::GrantMap readGrantMap(const json& value, const std::string& path)
{
    requireArray(value, path);
    // Must come before the loop: with an even count, i + 1 is in range whenever i is. With three
    // elements the second pass would read value[3], and operator[] on a const json array does not
    // check bounds.
    if (value.size() % 2 != 0) {
        throw DecodingError(Kind::dataCorrupted, path,
                            "expected an even number of elements (channel id and grant pairs), found " +
                                std::to_string(value.size()));
    }
    UserAccount::GrantMap grants;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const Uuid channel = readUuid(value[i], elementPath(path, i));
        // The later pair wins when a channel appears twice.
        grants[channel] = readChannelGrant(value[i + 1], elementPath(path, i + 1));
    }
    return grants;
}

// Inverse of readGrantMap: an entry adds exactly two elements, id first, which keeps the count
// even and the order the reader relies on.
json grantMapToJson(const UserAccount::GrantMap& grants)
{
    json array = json::array();
    for (const auto& [channel, grant] : grants) {
        array.push_back(channel.uuidString());
        array.push_back(std::string(rawValue(grant)));
    }
    return array;
}

// Duplicates collapse silently and the input order is lost: [3, 1, 3] gives {1, 3}. One element
// that readInteger rejects fails the whole set.
std::set<std::int64_t> readIntegerSet(const json& value, const std::string& path)
{
    requireArray(value, path);
    std::set<std::int64_t> numbers;
    for (std::size_t i = 0; i < value.size(); ++i) {
        numbers.insert(readInteger(value[i], elementPath(path, i)));
    }
    return numbers;
}

// toJson(record) depends on the template argument, so the overloads in config_json are found only
// if declared above this template, as the header does; lookup at instantiation adds just the
// record's own namespace. A new record type therefore needs its toJson declared in the header.
template <class Record>
json recordListToJson(const std::vector<Record>& records)
{
    // Starting from json::array() makes an empty list come out as []; a default json would stay
    // null.
    json array = json::array();
    for (const Record& record : records) {
        array.push_back(toJson(record));
    }
    return array;
}

json optionalUuidToJson(const std::optional<Uuid>& id)
{
    return id ? json(id->uuidString()) : json(nullptr);
}

}  // namespace

// ---- Scalars ---------------------------------------------------------------

ReferenceDate readDate(const json& value, const std::string& path)
{
    if (!value.is_number()) {
        throwTypeMismatch(value, path, "a number of seconds");
    }
    const double seconds = value.get<double>();
    // JSON text has no notation for NaN or infinity, but a tree built in memory can hold them.
    if (!std::isfinite(seconds)) {
        throw DecodingError(Kind::dataCorrupted, path, "number of seconds is not finite");
    }
    return ReferenceDate{seconds};
}

ChannelColor readChannelColor(const json& value, const std::string& path)
{
    // The type test has to precede get_ref: on a non-string that call throws nlohmann's own
    // type_error, which carries no configuration path.
    if (!value.is_string()) {
        throwTypeMismatch(value, path, "a colour name");
    }
    const auto color = channelColorFromRawValue(value.get_ref<const std::string&>());
    if (!color) {
        throw DecodingError(Kind::dataCorrupted, path, "unknown colour name");
    }
    return *color;
}

// Only the JSON type is checked here, so null and numbers throw. An unrecognised text does not:
// readChannelModeLeniently settles which mode it becomes. readChannelGrant follows the same
// pattern.
ChannelMode readChannelMode(const json& value, const std::string& path)
{
    if (!value.is_string()) {
        throwTypeMismatch(value, path, "a mode name");
    }
    return readChannelModeLeniently(value.get_ref<const std::string&>());
}

ChannelGrant readChannelGrant(const json& value, const std::string& path)
{
    if (!value.is_string()) {
        throwTypeMismatch(value, path, "a grant name");
    }
    return readChannelGrantLeniently(value.get_ref<const std::string&>());
}

// Takes no path because it reports no error. The number -12 gives db(-12), while the text "cut",
// null and other non-numbers take the first branch. The decibels are not range-checked: 6 stays 6.
IFBDuck readIFBDuck(const json& value)
{
    if (!value.is_number()) {
        return IFBDuck::cut();
    }
    // A number that integerValue cannot give as an integer leaves this empty and also reads as
    // cut. The test below is for presence, so 0 gives db(0).
    const auto decibels = integerValue(value);
    return decibels ? IFBDuck::db(*decibels) : IFBDuck::cut();
}

// All or nothing: ids gathered so far are dropped as soon as one element is not a string or not a
// UUID. The text "all" that toJson writes takes the first branch, like other non-arrays. An empty
// array is no error and gives a list with no ids.
AllowedGroups readAllowedGroups(const json& value)
{
    if (!value.is_array()) {
        return AllowedGroups::all();
    }
    std::vector<Uuid> ids;
    ids.reserve(value.size());
    for (const json& element : value) {
        if (!element.is_string()) {
            return AllowedGroups::all();
        }
        const auto id = Uuid::fromString(element.get_ref<const std::string&>());
        if (!id) {
            return AllowedGroups::all();
        }
        ids.push_back(*id);
    }
    return AllowedGroups::list(std::move(ids));
}

// ---- Writers -----------------------------------------------------------------

json toJson(const IFBDuck& duck)
{
    // decibels() is empty only for a cut duck, so a duck of 0 dB is written as the number 0 and
    // stays apart from "cut".
    if (const auto decibels = duck.decibels()) {
        return *decibels;
    }
    return "cut";
}

// An empty list is written as [], which reads back as a list with no ids and not as all.
json toJson(const AllowedGroups& groups)
{
    if (groups.isAll()) {
        return "all";
    }
    json array = json::array();
    for (const Uuid& id : groups.ids()) {
        array.push_back(id.uuidString());
    }
    return array;
}

// The members written by plain assignment are the ones readChannelConfig requires, so they must be
// present even at their default values. Assignment order does not affect the result, as
// nlohmann::json keeps object members sorted by key.
json toJson(const ChannelConfig& channel)
{
    json object = json::object();
    object["id"] = channel.id.uuidString();
    object["label"] = channel.label;
    object["abbreviation"] = channel.abbreviation;
    object["color"] = std::string(rawValue(channel.color));
    object["mode"] = std::string(rawValue(channel.mode));
    setOptional(object, "inputNumber", channel.inputNumber);
    object["inputLevelDB"] = channel.inputLevelDB;
    setOptional(object, "inputGateDB", channel.inputGateDB);
    setOptional(object, "outputNumber", channel.outputNumber);
    object["outputLevelDB"] = channel.outputLevelDB;
    setOptional(object, "ifbInput", channel.ifbInput);
    setOptional(object, "ifbSourceUser", channel.ifbSourceUser);
    setOptional(object, "ifbSourceChannel", channel.ifbSourceChannel);
    object["ifbLevelDB"] = channel.ifbLevelDB;
    object["ifbDuck"] = toJson(channel.ifbDuck);
    object["inDucks"] = channel.inDucks;
    return object;
}

// Slots are kept by position, so empty ones are written as null and not skipped: {A, none, B}
// becomes [A, null, B], and B keeps index 2. The list goes out at its own length, with no padding
// to slotCount.
json toJson(const GroupConfig& group)
{
    json slots = json::array();
    for (const auto& slot : group.slots) {
        slots.push_back(optionalUuidToJson(slot));
    }
    json object = json::object();
    object["id"] = group.id.uuidString();
    object["name"] = group.name;
    object["slots"] = std::move(slots);
    return object;
}

// source, sourceUser and sourceChannel are written independently, so a feed holding only one half
// of a hosted source keeps that half.
json toJson(const FeedConfig& feed)
{
    json object = json::object();
    setOptional(object, "source", feed.source);
    object["levelDB"] = feed.levelDB;
    object["name"] = feed.name;
    setOptional(object, "sourceUser", feed.sourceUser);
    setOptional(object, "sourceChannel", feed.sourceChannel);
    return object;
}

json toJson(const FleetConfigDelivery& delivery)
{
    json object = json::object();
    object["revision"] = delivery.revision;
    object["id"] = delivery.id;
    return object;
}

json toJson(const ProbeAuthorization& authorization)
{
    json object = json::object();
    object["v"] = authorization.v;
    object["roomID"] = authorization.roomID;
    object["instanceID"] = authorization.instanceID;
    object["generation"] = authorization.generation;
    object["revision"] = authorization.revision;
    object["deliveryID"] = authorization.deliveryID;
    object["publicKeyBase64"] = authorization.publicKeyBase64;
    setOptional(object, "audience", authorization.audience);
    return object;
}

json toJson(const UserAccount::PushDevice& device)
{
    json object = json::object();
    object["kind"] = device.kind;
    object["platform"] = static_cast<std::int64_t>(device.platform);
    object["token"] = device.token;
    object["registeredAt"] = device.registeredAt.secondsSinceReferenceDate;
    return object;
}

json toJson(const UserAccount& user)
{
    json object = json::object();
    object["id"] = user.id.uuidString();
    object["username"] = user.username;
    object["password"] = user.password;
    object["displayName"] = user.displayName;
    object["enabled"] = user.enabled;
    object["isAdmin"] = user.isAdmin;
    object["channelsLocked"] = user.channelsLocked;
    object["settingsLocked"] = user.settingsLocked;
    object["micTrimDB"] = user.micTrimDB;
    object["allowedGroups"] = toJson(user.allowedGroups);
    setOptional(object, "defaultGroupID", user.defaultGroupID);
    object["talk"] = grantMapToJson(user.talk);
    object["listen"] = grantMapToJson(user.listen);
    // Starts as an array so that a user with no feeds gets [], since readUserAccount requires the
    // member.
    json feeds = json::array();
    for (const std::int64_t feed : user.allowedFeeds) {
        feeds.push_back(feed);
    }
    object["allowedFeeds"] = std::move(feeds);
    setOptional(object, "defaultFeed", user.defaultFeed);
    // Absent and empty are different states: without a list the member is left out, while an empty
    // list is written as [].
    if (user.pushDevices) {
        object["pushDevices"] = recordListToJson(*user.pushDevices);
    }
    return object;
}

json toJson(const AdminConfig& config)
{
    json object = json::object();
    object["startAtLogin"] = config.startAtLogin;
    object["showInDock"] = config.showInDock;
    object["startupDelaySeconds"] = config.startupDelaySeconds;
    object["serverName"] = config.serverName;
    setOptional(object, "productionID", config.productionID);
    setOptional(object, "engineIdentitySeed", config.engineIdentitySeed);
    if (config.cloudTicketPublicKeys) {
        object["cloudTicketPublicKeys"] = json(*config.cloudTicketPublicKeys);
    }
    if (config.fleetDelivery) {
        object["fleetDelivery"] = toJson(*config.fleetDelivery);
    }
    if (config.probeAuthorization) {
        object["probeAuthorization"] = toJson(*config.probeAuthorization);
    }
    setOptional(object, "cloudCommandBoxID", config.cloudCommandBoxID);
    // Tests presence, not value, so port 0 is written too.
    if (config.port) {
        object["port"] = static_cast<std::int64_t>(*config.port);
    }
    setOptional(object, "networkInterface", config.networkInterface);
    object["disableDiscovery"] = config.disableDiscovery;
    setOptional(object, "inputDeviceUID", config.inputDeviceUID);
    setOptional(object, "outputDeviceUID", config.outputDeviceUID);
    setOptional(object, "lowLatencyAudioDevices", config.lowLatencyAudioDevices);
    object["exclusiveOutputAccess"] = config.exclusiveOutputAccess;
    object["channels"] = recordListToJson(config.channels);
    object["groups"] = recordListToJson(config.groups);
    setOptional(object, "serverDefaultGroupID", config.serverDefaultGroupID);
    object["users"] = recordListToJson(config.users);
    object["feeds"] = recordListToJson(config.feeds);
    setOptional(object, "serverDefaultFeed", config.serverDefaultFeed);
    return object;
}

// ---- Readers -----------------------------------------------------------------

ChannelConfig readChannelConfig(const json& value, const std::string& path)
{
    // Has to come first, as the reads below look up members of an object. They run in sequence, so
    // with several bad members the earliest one read is the one reported.
    requireObject(value, path);
    ChannelConfig channel;
    channel.id = readRequired(value, "id", path, readUuid);
    channel.label = readRequired(value, "label", path, readString);
    channel.abbreviation = readRequired(value, "abbreviation", path, readString);
    channel.color = readRequired(value, "color", path, readChannelColor);
    channel.mode = readRequired(value, "mode", path, readChannelMode);
    channel.inputNumber = readOptional(value, "inputNumber", path, readInteger);
    channel.inputLevelDB = readRequired(value, "inputLevelDB", path, readInteger);
    channel.inputGateDB = readOptional(value, "inputGateDB", path, readInteger);
    channel.outputNumber = readOptional(value, "outputNumber", path, readInteger);
    channel.outputLevelDB = readRequired(value, "outputLevelDB", path, readInteger);
    channel.ifbInput = readOptional(value, "ifbInput", path, readInteger);
    channel.ifbSourceUser = readOptional(value, "ifbSourceUser", path, readString);
    channel.ifbSourceChannel = readOptional(value, "ifbSourceChannel", path, readUuid);
    channel.ifbLevelDB = readRequired(value, "ifbLevelDB", path, readInteger);
    // Required, but any value (null included) reads: a malformed duck is `cut`.
    channel.ifbDuck = readIFBDuck(requiredMember(value, "ifbDuck", path));
    channel.inDucks = readRequired(value, "inDucks", path, readBool);
    return channel;
}

GroupConfig readGroupConfig(const json& value, const std::string& path)
{
    requireObject(value, path);
    GroupConfig group;
    group.id = readRequired(value, "id", path, readUuid);
    group.name = readRequired(value, "name", path, readString);
    const std::string slotsPath = memberPath(path, "slots");
    const json& slots = requiredMember(value, "slots", path);
    requireArray(slots, slotsPath);
    group.slots.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Null is a valid entry meaning an empty slot, so it is tested before readUuid. It still
        // takes up an index, which keeps later slots in place.
        if (slots[i].is_null()) {
            group.slots.emplace_back(std::nullopt);
        } else {
            group.slots.emplace_back(readUuid(slots[i], elementPath(slotsPath, i)));
        }
    }
    return group;
}

// Nothing ties the source members together here: a sourceUser without a sourceChannel is accepted,
// and FeedConfig::hostedSource() then returns none.
FeedConfig readFeedConfig(const json& value, const std::string& path)
{
    requireObject(value, path);
    FeedConfig feed;
    feed.source = readOptional(value, "source", path, readInteger);
    feed.levelDB = readRequired(value, "levelDB", path, readInteger);
    feed.name = readRequired(value, "name", path, readString);
    feed.sourceUser = readOptional(value, "sourceUser", path, readString);
    feed.sourceChannel = readOptional(value, "sourceChannel", path, readUuid);
    return feed;
}

FleetConfigDelivery readFleetConfigDelivery(const json& value, const std::string& path)
{
    requireObject(value, path);
    FleetConfigDelivery delivery;
    delivery.revision = readRequired(value, "revision", path, readInteger);
    delivery.id = readRequired(value, "id", path, readString);
    return delivery;
}

ProbeAuthorization readProbeAuthorization(const json& value, const std::string& path)
{
    requireObject(value, path);
    ProbeAuthorization authorization;
    authorization.v = readRequired(value, "v", path, readInteger);
    authorization.roomID = readRequired(value, "roomID", path, readString);
    authorization.instanceID = readRequired(value, "instanceID", path, readString);
    authorization.generation = readRequired(value, "generation", path, readInteger);
    authorization.revision = readRequired(value, "revision", path, readInteger);
    authorization.deliveryID = readRequired(value, "deliveryID", path, readString);
    authorization.publicKeyBase64 = readRequired(value, "publicKeyBase64", path, readString);
    authorization.audience = readOptional(value, "audience", path, readString);
    return authorization;
}

UserAccount::PushDevice readPushDevice(const json& value, const std::string& path)
{
    requireObject(value, path);
    UserAccount::PushDevice device;
    device.kind = readRequired(value, "kind", path, readString);
    // Uses requiredMember because the range reader needs two bounds that a (value, path) reader
    // has no place for, so the member path is built by hand. The range test comes before the cast;
    // otherwise 256 would be stored as 0.
    device.platform = static_cast<std::uint8_t>(
        readIntegerInRange(requiredMember(value, "platform", path), memberPath(path, "platform"), 0, 255));
    device.token = readRequired(value, "token", path, readString);
    device.registeredAt = readRequired(value, "registeredAt", path, readDate);
    return device;
}

// Collections must be present even when empty: a user without grants needs talk and listen as [].
// pushDevices is the exception, where missing or null leaves it absent.
UserAccount readUserAccount(const json& value, const std::string& path)
{
    requireObject(value, path);
    UserAccount user;
    user.id = readRequired(value, "id", path, readUuid);
    user.username = readRequired(value, "username", path, readString);
    user.password = readRequired(value, "password", path, readString);
    user.displayName = readRequired(value, "displayName", path, readString);
    user.enabled = readRequired(value, "enabled", path, readBool);
    user.isAdmin = readRequired(value, "isAdmin", path, readBool);
    user.channelsLocked = readRequired(value, "channelsLocked", path, readBool);
    user.settingsLocked = readRequired(value, "settingsLocked", path, readBool);
    user.micTrimDB = readRequired(value, "micTrimDB", path, readInteger);
    // Required, but any value (null included) reads: a malformed list is `all`.
    user.allowedGroups = readAllowedGroups(requiredMember(value, "allowedGroups", path));
    user.defaultGroupID = readOptional(value, "defaultGroupID", path, readUuid);
    user.talk = readRequired(value, "talk", path, readGrantMap);
    user.listen = readRequired(value, "listen", path, readGrantMap);
    user.allowedFeeds = readRequired(value, "allowedFeeds", path, readIntegerSet);
    user.defaultFeed = readOptional(value, "defaultFeed", path, readInteger);
    // readOptional calls its reader with a value and a path, while readList also needs an element
    // reader, so the lambda supplies readPushDevice.
    user.pushDevices = readOptional(value, "pushDevices", path, [](const json& list, const std::string& listPath) {
        return readList<UserAccount::PushDevice>(list, listPath, readPushDevice);
    });
    return user;
}

// The root has no parent, so the path starts empty and nested readers extend it with member names
// and indexes. The result is returned only once the last member has been read; a throw part-way
// leaves the caller with no configuration, not a partial one.
AdminConfig readAdminConfig(const json& value)
{
    const std::string path;
    requireObject(value, path);
    AdminConfig config;
    config.startAtLogin = readRequired(value, "startAtLogin", path, readBool);
    config.showInDock = readRequired(value, "showInDock", path, readBool);
    config.startupDelaySeconds = readRequired(value, "startupDelaySeconds", path, readInteger);
    config.serverName = readRequired(value, "serverName", path, readString);
    config.productionID = readOptional(value, "productionID", path, readString);
    config.engineIdentitySeed = readOptional(value, "engineIdentitySeed", path, readString);
    config.cloudTicketPublicKeys = readOptional(value, "cloudTicketPublicKeys", path, readStringList);
    config.fleetDelivery = readOptional(value, "fleetDelivery", path, readFleetConfigDelivery);
    config.probeAuthorization = readOptional(value, "probeAuthorization", path, readProbeAuthorization);
    config.cloudCommandBoxID = readOptional(value, "cloudCommandBoxID", path, readString);
    config.port = readOptional(value, "port", path, readPort);
    config.networkInterface = readOptional(value, "networkInterface", path, readString);
    config.disableDiscovery = readRequired(value, "disableDiscovery", path, readBool);
    config.inputDeviceUID = readOptional(value, "inputDeviceUID", path, readString);
    config.outputDeviceUID = readOptional(value, "outputDeviceUID", path, readString);
    config.lowLatencyAudioDevices = readOptional(value, "lowLatencyAudioDevices", path, readBool);
    config.exclusiveOutputAccess = readRequired(value, "exclusiveOutputAccess", path, readBool);
    config.channels = readList<ChannelConfig>(requiredMember(value, "channels", path), memberPath(path, "channels"),
                                              readChannelConfig);
    config.groups =
        readList<GroupConfig>(requiredMember(value, "groups", path), memberPath(path, "groups"), readGroupConfig);
    config.serverDefaultGroupID = readOptional(value, "serverDefaultGroupID", path, readUuid);
    config.users =
        readList<UserAccount>(requiredMember(value, "users", path), memberPath(path, "users"), readUserAccount);
    // A feed record holds no index of its own; its place in this array identifies it, so the order
    // matters. serverDefaultFeed is read as a plain integer and is not compared with the length of
    // the list.
    config.feeds =
        readList<FeedConfig>(requiredMember(value, "feeds", path), memberPath(path, "feeds"), readFeedConfig);
    config.serverDefaultFeed = readOptional(value, "serverDefaultFeed", path, readInteger);
    return config;
}

}  // namespace rudodivo::config_json
