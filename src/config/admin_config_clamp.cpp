// AdminConfig::clampToLimits(): forces a decoded configuration inside the
// hard limits and repairs its references. The steps run in a fixed order,
// each on the result of the ones before: de-duplication comes before the
// list cuts, text cuts before the user-name collision check, and the
// reference repair last, against the ids that survived. Every record a
// step drops whole is named in the LeftOut it is given.

#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>

#include "base/base64.h"
#include "config/admin_config.h"
#include "config/left_out.h"
#include "config/text_rules.h"

namespace rudodivo {
namespace {

constexpr std::int64_t maxStartupDelaySeconds = 60;
constexpr std::size_t maxIdentifierLength = 128;  // productionID, engineIdentitySeed, cloudCommandBoxID
constexpr std::size_t maxCloudTicketKeys = 2;
constexpr std::size_t cloudTicketKeyBytes = 32;
constexpr std::size_t maxNetworkInterfaceLength = 64;
constexpr std::size_t maxDeviceUIDLength = 1024;
constexpr std::size_t maxLabelLength = 24;           // channel labels, group and feed names
constexpr std::size_t maxUserReferenceLength = 128;  // ifbSourceUser, sourceUser
constexpr std::size_t maxPushTokenLength = 2048;
constexpr std::int64_t minLevelDB = -20;
constexpr std::int64_t maxLevelDB = 12;
constexpr std::int64_t minGateDB = -60;
constexpr std::int64_t maxGateDB = -6;
constexpr std::int64_t minDuckDB = -24;
constexpr std::int64_t maxDuckDB = 0;
constexpr std::int64_t minDeviceChannel = 1;
constexpr std::int64_t maxDeviceChannel = 4096;
// Characters of a name that a line of the LeftOut quotes: enough to find
// the record in the file, while a name that fills a hostile file does not
// fill the journal.
constexpr std::size_t leftOutNameLength = 128;

void cut(std::string& text, std::size_t maxCharacters)
{
    if (text.size() > maxCharacters) {
        text = text::prefix(text, maxCharacters);
    }
}

void cut(std::optional<std::string>& text, std::size_t maxCharacters)
{
    if (text) {
        cut(*text, maxCharacters);
    }
}

void clampLevel(std::int64_t& value, std::int64_t lowest, std::int64_t highest)
{
    value = std::clamp(value, lowest, highest);
}

// A device channel number outside 1...4096 means no channel.
void dropInvalidDeviceChannel(std::optional<std::int64_t>& number)
{
    if (number && (*number < minDeviceChannel || *number > maxDeviceChannel)) {
        number.reset();
    }
}

void dropInvalidFeedIndex(std::optional<std::int64_t>& index)
{
    if (index && (*index < 0 || *index >= static_cast<std::int64_t>(AdminConfig::feedCount))) {
        index.reset();
    }
}

// The one strict decoder: a key the clamp keeps is a key the ticket check
// can use.
bool isCloudTicketKey(const std::string& text)
{
    const auto bytes = base64Decode(text);
    return bytes && bytes->size() == cloudTicketKeyBytes;
}

// Walks the list in order, skipping an entry canonically equal to any
// earlier one, keeping valid keys up to `maxCloudTicketKeys`. Each entry is
// normalised once and looked up in a set, so the walk is linear in the
// list's text.
std::vector<std::string> keptCloudTicketKeys(std::span<const std::string> keys)
{
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const std::string& key : keys) {
        if (kept.size() == maxCloudTicketKeys) {
            break;
        }
        const bool repeated = !seen.insert(text::canonicalKey(key)).second;
        if (!repeated && isCloudTicketKey(key)) {
            kept.push_back(key);
        }
    }
    return kept;
}

// How a LeftOut line names the records of one list.
struct RecordKind {
    const char* singular;  // "channel"
    const char* plural;    // "channels"
};

constexpr RecordKind leftOutChannels{"channel", "channels"};
constexpr RecordKind leftOutGroups{"group", "groups"};
constexpr RecordKind leftOutAccounts{"account", "accounts"};

const std::string& nameOf(const ChannelConfig& channel)
{
    return channel.label;
}

const std::string& nameOf(const GroupConfig& group)
{
    return group.name;
}

const std::string& nameOf(const UserAccount& user)
{
    return user.username;
}

// `channel "Stage" (id <UUID>)`, or `channel (id <UUID>)` without a name.
template <class Record>
std::string leftOutRecord(const RecordKind& kind, const Record& record)
{
    const std::string& name = nameOf(record);
    std::string line = kind.singular;
    if (!name.empty()) {
        line += " \"" + text::prefix(name, leftOutNameLength) + "\"";
    }
    return line + " (id " + record.id.uuidString() + ")";
}

// The first record of an id wins, in order; then the first `maxCount` are kept.
template <class Record>
void dropRepeatedIDs(std::vector<Record>& records, std::size_t maxCount, const RecordKind& kind, LeftOut& leftOut)
{
    std::unordered_set<Uuid> seen;
    std::erase_if(records, [&](const Record& record) {
        if (seen.insert(record.id).second) {
            return false;
        }
        leftOut.add([&] { return leftOutRecord(kind, record) + ": an earlier " + kind.singular + " has this id"; });
        return true;
    });
    if (records.size() > maxCount) {
        for (auto past = records.begin() + static_cast<std::ptrdiff_t>(maxCount); past != records.end(); ++past) {
            leftOut.add([&] {
                return leftOutRecord(kind, *past) + ": past the " + std::to_string(maxCount) + " " + kind.plural +
                       " kept";
            });
        }
        records.resize(maxCount);
    }
}

void clampChannel(ChannelConfig& channel)
{
    cut(channel.label, maxLabelLength);
    channel.abbreviation = ChannelConfig::sanitizedAbbreviation(channel.abbreviation);
    clampLevel(channel.inputLevelDB, minLevelDB, maxLevelDB);
    clampLevel(channel.outputLevelDB, minLevelDB, maxLevelDB);
    clampLevel(channel.ifbLevelDB, minLevelDB, maxLevelDB);
    if (channel.inputGateDB) {
        clampLevel(*channel.inputGateDB, minGateDB, maxGateDB);
    }
    if (const auto decibels = channel.ifbDuck.decibels()) {
        channel.ifbDuck = IFBDuck::db(std::clamp(*decibels, minDuckDB, maxDuckDB));
    }
    dropInvalidDeviceChannel(channel.inputNumber);
    dropInvalidDeviceChannel(channel.outputNumber);
    dropInvalidDeviceChannel(channel.ifbInput);
    cut(channel.ifbSourceUser, maxUserReferenceLength);
}

void clampGroup(GroupConfig& group, LeftOut& leftOut)
{
    cut(group.name, maxLabelLength);
    if (group.slots.size() > GroupConfig::slotCount) {
        const auto filled =
            std::count_if(group.slots.begin() + static_cast<std::ptrdiff_t>(GroupConfig::slotCount), group.slots.end(),
                          [](const std::optional<Uuid>& slot) { return slot.has_value(); });
        if (filled > 0) {
            leftOut.add(leftOutRecord(leftOutGroups, group) + ": " + std::to_string(filled) + " console slot" +
                        (filled == 1 ? "" : "s") + " naming a channel past the " +
                        std::to_string(GroupConfig::slotCount) + " a group has");
        }
    }
    group.slots.resize(GroupConfig::slotCount);
}

// At most one device: the latest registration, when its platform is known
// and its token is not empty.
void clampPushDevices(std::optional<std::vector<UserAccount::PushDevice>>& devices)
{
    if (!devices || devices->empty()) {
        devices.reset();
        return;
    }
    const UserAccount::PushDevice* latest = &devices->front();
    for (const auto& device : *devices) {
        if (device.registeredAt.secondsSinceReferenceDate > latest->registeredAt.secondsSinceReferenceDate) {
            latest = &device;
        }
    }
    const auto platform = MediaDispatcher::pushPlatformFromRaw(latest->platform);
    if (!platform || latest->token.empty()) {
        devices.reset();
        return;
    }
    UserAccount::PushDevice kept{UserAccount::deviceKind(*platform), latest->platform,
                                 text::prefix(latest->token, maxPushTokenLength), latest->registeredAt};
    devices = std::vector<UserAccount::PushDevice>{std::move(kept)};
}

void clampUser(UserAccount& user)
{
    cut(user.username, AdminConfig::maxUsernameLength);
    cut(user.password, AdminConfig::maxPasswordLength);
    cut(user.displayName, UserAccount::maxDisplayNameLength);
    clampLevel(user.micTrimDB, minLevelDB, maxLevelDB);
    std::erase_if(user.allowedFeeds, [](std::int64_t feed) {
        return feed < 0 || feed >= static_cast<std::int64_t>(AdminConfig::feedCount);
    });
    dropInvalidFeedIndex(user.defaultFeed);
    clampPushDevices(user.pushDevices);
}

void clampFeed(FeedConfig& feed)
{
    dropInvalidDeviceChannel(feed.source);
    clampLevel(feed.levelDB, minLevelDB, maxLevelDB);
    cut(feed.name, maxLabelLength);
    cut(feed.sourceUser, maxUserReferenceLength);
}

}  // namespace

void AdminConfig::clampToLimits(LeftOut* report)
{
    LeftOut unreported;
    LeftOut& leftOut = report != nullptr ? *report : unreported;

    // The start-up delay: 0 to 60 s.
    startupDelaySeconds = std::clamp<std::int64_t>(startupDelaySeconds, 0, maxStartupDelaySeconds);

    // The server's name and the identifiers, cut to their lengths.
    cut(serverName, maxServerNameLength);
    cut(productionID, maxIdentifierLength);
    cut(engineIdentitySeed, maxIdentifierLength);
    cut(cloudCommandBoxID, maxIdentifierLength);

    // The cloud ticket keys: of the first 64 listed, repeats are skipped
    // before validity is judged and the first two valid keys kept; a set
    // list stays set.
    if (cloudTicketPublicKeys) {
        const std::span<const std::string> keys(*cloudTicketPublicKeys);
        const std::size_t listed = keys.size();
        cloudTicketPublicKeys =
            keptCloudTicketKeys(keys.first(std::min(listed, AdminConfig::maxCloudTicketKeyEntries)));
        if (cloudTicketPublicKeys->size() < listed) {
            leftOut.add("cloud ticket keys: " + std::to_string(listed - cloudTicketPublicKeys->size()) + " of " +
                        std::to_string(listed) + " (a repeat, not a 32-byte key, or past the " +
                        std::to_string(maxCloudTicketKeys) + " kept)");
        }
    }

    // The network interface and the audio device UIDs, cut to their lengths.
    cut(networkInterface, maxNetworkInterfaceLength);
    cut(inputDeviceUID, maxDeviceUIDLength);
    cut(outputDeviceUID, maxDeviceUIDLength);

    // Channels, groups and users: the first record of an id wins, then each
    // list is cut to its count limit.
    dropRepeatedIDs(channels, maxChannels, leftOutChannels, leftOut);
    dropRepeatedIDs(groups, maxGroups, leftOutGroups, leftOut);
    dropRepeatedIDs(users, maxUsers, leftOutAccounts, leftOut);

    // Each channel, group and user inside its own limits (texts cut, levels
    // clamped, a group's slots made ten, a user's lists and devices bounded).
    std::for_each(channels.begin(), channels.end(), clampChannel);
    for (GroupConfig& group : groups) {
        clampGroup(group, leftOut);
    }
    std::for_each(users.begin(), users.end(), clampUser);

    // One account per user name: a later account whose name, as cut above,
    // matches an earlier one's is dropped; empty names never collide.
    {
        std::unordered_set<std::string> names;
        std::erase_if(users, [&](const UserAccount& user) {
            if (user.username.empty() || names.insert(text::canonicalKey(user.username)).second) {
                return false;
            }
            leftOut.add(
                [&] { return leftOutRecord(leftOutAccounts, user) + ": an earlier account has this user name"; });
            return true;
        });
    }

    // The program feeds: exactly feedCount, those past it dropped, each
    // inside its limits.
    if (feeds.size() > feedCount) {
        leftOut.add("program feeds " + std::to_string(feedCount + 1) + " to " + std::to_string(feeds.size()) +
                    ": past the " + std::to_string(feedCount) + " kept");
    }
    if (feeds.size() != feedCount) {
        feeds.resize(feedCount);
    }
    std::for_each(feeds.begin(), feeds.end(), clampFeed);

    // References repaired against the ids that are left: the server's and
    // the users' default groups, the groups' slots, the users' allowed
    // groups and talk and listen channels.
    std::unordered_set<Uuid> groupIDs;
    for (const GroupConfig& group : groups) {
        groupIDs.insert(group.id);
    }
    std::unordered_set<Uuid> channelIDs;
    for (const ChannelConfig& channel : channels) {
        channelIDs.insert(channel.id);
    }
    if (serverDefaultGroupID && !groupIDs.contains(*serverDefaultGroupID)) {
        serverDefaultGroupID = groups.empty() ? std::nullopt : std::optional<Uuid>(groups.front().id);
    }
    for (GroupConfig& group : groups) {
        for (auto& slot : group.slots) {
            if (slot && !channelIDs.contains(*slot)) {
                slot.reset();
            }
        }
    }
    const auto unknownChannel = [&channelIDs](const auto& entry) { return !channelIDs.contains(entry.first); };
    for (UserAccount& user : users) {
        if (user.defaultGroupID && !groupIDs.contains(*user.defaultGroupID)) {
            user.defaultGroupID.reset();
        }
        user.allowedGroups.keepIDs([&groupIDs](const Uuid& id) { return groupIDs.contains(id); });
        std::erase_if(user.talk, unknownChannel);
        std::erase_if(user.listen, unknownChannel);
    }

    // The server's default feed: none when it names no feed.
    dropInvalidFeedIndex(serverDefaultFeed);
}

}  // namespace rudodivo
