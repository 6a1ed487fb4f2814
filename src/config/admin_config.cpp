/*
 * Builds, reads, queries and edits the server configuration. Stored bytes enter through
 * decodeMigrating(), which bounds their size, parses them once and tries the current format, then
 * the legacy user list placed over a factory configuration; both paths end in clampToLimits().
 * Groups and users refer to other records by Uuid, and to feeds by index, so the delete and feed
 * edits also clear the references held elsewhere in the object. Nothing here locks.
 */
#include "config/admin_config.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "accounts/user_record_json.h"
#include "base/decoding_error.h"
#include "config/config_json.h"
#include "config/json_writer.h"

namespace rudodivo {
namespace {

// Also the number of leading slots filled in the "Default" group, so it must not exceed
// GroupConfig::slotCount: those slots are indexed without a check.
constexpr std::size_t factoryChannelCount = 4;
constexpr std::size_t factoryPlaceholderGroupCount = 3;
constexpr std::int64_t factoryGateDB = -30;
constexpr std::int64_t factoryDuckDB = -12;

// The legacy (first) file format: {"users": [UserRecord...]}.
UserAccount accountFromLegacyRecord(const UserRecord& record)
{
    // The old format has no account ids, so each conversion draws new ones; decoding the same
    // legacy file twice gives different ids. Access to all groups is granted because the old
    // records name none.
    UserAccount account(Uuid::random(), record.username, record.secret, record.displayName, record.enabled,
                        record.role == UserRole::admin, false, false, 0, AllowedGroups::all(), std::nullopt, {}, {}, {},
                        std::nullopt);
    return account;
}

// Only the current format holds these lists; a document with any of them
// is never read as a legacy one.
// The parser's callback that leaves out every plain entry of the document's
// "cloudTicketPublicKeys" list after the first maxCloudTicketKeyEntries, so
// that a file filled with entries is never held whole in memory.
nlohmann::json::parser_callback_t ticketKeyListBound()
{
    struct State {
        bool nextArrayIsKeyList = false;
        bool inKeyList = false;
        std::size_t entries = 0;
    };
    // The parser may copy the callback, so the state is shared: every copy then sees the same
    // flags and count.
    auto state = std::make_shared<State>();
    return [state](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // Depth 1 holds the document's members; 2 the elements of a member list.
        if (depth == 1 && event == Event::key) {
            // The key arrives before its value, so it is remembered until the array opens. The
            // next member's key overwrites the flag, and keys at deeper levels are ignored.
            state->nextArrayIsKeyList = parsed == "cloudTicketPublicKeys";
        } else if (depth == 1 && event == Event::array_start) {
            state->inKeyList = state->nextArrayIsKeyList;
            state->entries = 0;
        } else if (depth == 1 && event == Event::array_end) {
            state->inKeyList = false;
        } else if (depth == 2 && event == Event::value && state->inKeyList) {
            // Returning false makes the parser discard the value. With a limit of 64, the 64th
            // entry is kept and the 65th is dropped, while parsing of the rest continues.
            return ++state->entries <= AdminConfig::maxCloudTicketKeyEntries;
        }
        return true;
    };
}

// One of the three keys is enough, whatever its value, so a document whose "channels" has the
// wrong type still counts as current.
bool looksLikeCurrentDocument(const nlohmann::json& document)
{
    return document.is_object() &&
           (document.contains("channels") || document.contains("groups") || document.contains("feeds"));
}

}  // namespace

ChannelConfig AdminConfig::factoryChannel()
{
    ChannelConfig channel;
    channel.id = Uuid::random();
    channel.inputGateDB = factoryGateDB;
    channel.ifbDuck = IFBDuck::db(factoryDuckDB);
    return channel;
}

AdminConfig AdminConfig::factoryDefault()
{
    AdminConfig config;
    for (std::size_t i = 0; i < factoryChannelCount; ++i) {
        config.channels.push_back(factoryChannel());
    }
    // Slots beyond the four factory channels stay empty.
    std::vector<std::optional<Uuid>> defaultSlots(GroupConfig::slotCount);
    for (std::size_t i = 0; i < factoryChannelCount; ++i) {
        defaultSlots[i] = config.channels[i].id;
    }
    config.groups.emplace_back(Uuid::random(), "Default", std::move(defaultSlots));
    for (std::size_t i = 0; i < factoryPlaceholderGroupCount; ++i) {
        config.groups.emplace_back(Uuid::random(), "", std::vector<std::optional<Uuid>>(GroupConfig::slotCount));
    }
    // Points at "Default", which must therefore be the first group added.
    config.serverDefaultGroupID = config.groups.front().id;
    config.feeds.assign(feedCount, FeedConfig());
    return config;
}

std::string AdminConfig::encode() const
{
    return writeConfigJson(config_json::toJson(*this));
}

AdminConfig AdminConfig::decode(std::string_view json)
{
    // Neither ticketKeyListBound() nor clampToLimits() is applied here, so files from storage
    // belong in decodeMigrating().
    return config_json::readAdminConfig(json_members::parse(json));
}

AdminConfig AdminConfig::decodeMigrating(std::span<const std::uint8_t> bytes, LeftOut* leftOut)
{
    // Views the same bytes as characters without copying them, so the size limit is still tested
    // before anything is parsed.
    return decodeMigrating(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), leftOut);
}

AdminConfig AdminConfig::decodeMigrating(std::string_view bytes, LeftOut* leftOut)
{
    if (bytes.size() > maxSerializedBytes) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "Configuration exceeds the " + std::to_string(maxSerializedBytes) + "-byte limit");
    }
    // Text that is not JSON fails both formats alike.
    const nlohmann::json document = json_members::parse(bytes, ticketKeyListBound());
    try {
        // A DecodingError from this reading is not final: unless the document looks current, it is
        // dropped and the legacy format is tried.
        AdminConfig config = config_json::readAdminConfig(document);
        config.clampToLimits(leftOut);
        return config;
    } catch (const DecodingError&) {
        // A damaged current document must not pass as a legacy one (an
        // empty "users" list would) and be replaced by the factory value.
        if (looksLikeCurrentDocument(document)) {
            throw;
        }
    }
    // find() on a non-object would simply return end() and be reported as a missing "users"
    // member; this test names the real problem.
    if (!document.is_object()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, "expected an object");
    }
    const auto users = document.find("users");
    if (users == document.end()) {
        throw DecodingError(DecodingError::Kind::keyNotFound, {}, "missing required member \"users\"");
    }
    const std::vector<UserRecord> records = decodeUserRecordList(*users, "users");
    // Legacy files hold only users, so channels, groups and feeds come from the factory value,
    // with new ids on every decode.
    AdminConfig config = factoryDefault();
    config.users.clear();
    config.users.reserve(records.size());
    std::transform(records.begin(), records.end(), std::back_inserter(config.users), accountFromLegacyRecord);
    config.clampToLimits(leftOut);
    return config;
}

std::vector<UserRecord> AdminConfig::engineUserRecords() const
{
    std::vector<UserRecord> records;
    records.reserve(users.size());
    for (const UserAccount& user : users) {
        records.emplace_back(user.username, user.password, user.isAdmin ? UserRole::admin : UserRole::operator_,
                             user.effectiveDisplayName(), user.enabled);
    }
    return records;
}

// ---- Queries -----------------------------------------------------------------

bool AdminConfig::isConsolePlaceholder(const GroupConfig& group)
{
    return group.name.empty() &&
           std::all_of(group.slots.begin(), group.slots.end(), [](const auto& slot) { return !slot.has_value(); });
}

std::optional<Uuid> AdminConfig::startupGroupID(const UserAccount& user) const
{
    // An id counts only if it is set, allowed for the user and still present in `groups`, so a
    // stale default falls through to the next choice instead of being returned.
    const auto usable = [&](const std::optional<Uuid>& id) {
        if (!id || !user.allowedGroups.contains(*id)) {
            return false;
        }
        return std::any_of(groups.begin(), groups.end(), [&](const GroupConfig& group) { return group.id == *id; });
    };
    if (usable(user.defaultGroupID)) {
        return user.defaultGroupID;
    }
    if (usable(serverDefaultGroupID)) {
        return serverDefaultGroupID;
    }
    // List order decides here, so reordering the groups can change where a user without a usable
    // default starts.
    for (const GroupConfig& group : groups) {
        if (user.allowedGroups.contains(group.id)) {
            return group.id;
        }
    }
    return std::nullopt;
}

ChannelGrant AdminConfig::effectiveTalkGrant(const UserAccount& user, const Uuid& channelID) const
{
    // Only a stored denial matters: a missing entry counts as allowed, and a stored permission
    // cannot override an unknown or listen-only channel.
    const auto grant = user.talk.find(channelID);
    if (grant != user.talk.end() && grant->second == ChannelGrant::denied) {
        return ChannelGrant::denied;
    }
    const auto channel = std::find_if(channels.begin(), channels.end(),
                                      [&](const ChannelConfig& candidate) { return candidate.id == channelID; });
    if (channel == channels.end() || channel->mode == ChannelMode::listenOnly) {
        return ChannelGrant::denied;
    }
    return ChannelGrant::allowed;
}

std::string AdminConfig::groupDisplayName(const Uuid& groupID) const
{
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const GroupConfig& candidate) { return candidate.id == groupID; });
    if (group == groups.end()) {
        return {};
    }
    if (!group->name.empty()) {
        return group->name;
    }
    // An unnamed group at index 2 is shown as "Group 3"; the number follows the position, so it
    // changes when earlier groups are added or removed.
    return "Group " + std::to_string(std::distance(groups.begin(), group) + 1);
}

// ---- Edits -------------------------------------------------------------------

void AdminConfig::deleteChannel(Uuid channelID)
{
    std::erase_if(channels, [&](const ChannelConfig& channel) { return channel.id == channelID; });
    for (GroupConfig& group : groups) {
        for (auto& slot : group.slots) {
            // An empty slot never equals an id, so only slots holding this channel are reset.
            if (slot == channelID) {
                slot.reset();
            }
        }
    }
    for (UserAccount& user : users) {
        user.talk.erase(channelID);
        user.listen.erase(channelID);
    }
}

void AdminConfig::deleteGroup(Uuid groupID)
{
    std::erase_if(groups, [&](const GroupConfig& group) { return group.id == groupID; });
    if (serverDefaultGroupID == groupID) {
        // The group is already erased at this point, so front() is a remaining group; when none is
        // left, the default becomes empty.
        serverDefaultGroupID = groups.empty() ? std::nullopt : std::optional<Uuid>(groups.front().id);
    }
    for (UserAccount& user : users) {
        if (user.defaultGroupID == groupID) {
            user.defaultGroupID.reset();
        }
        user.allowedGroups.keepIDs([&](const Uuid& id) { return id != groupID; });
    }
}

std::optional<Uuid> AdminConfig::duplicateGroup(Uuid groupID)
{
    if (groups.empty() || groups.size() >= maxGroups) {
        return std::nullopt;
    }
    const auto source = std::find_if(groups.begin(), groups.end(),
                                     [&](const GroupConfig& candidate) { return candidate.id == groupID; });
    if (source == groups.end()) {
        return std::nullopt;
    }
    GroupConfig copy(Uuid::random(), source->name.empty() ? std::string() : source->name + " Copy", source->slots);
    const Uuid copyID = copy.id;
    // The insertion may reallocate the list and invalidates `source`, so the name and slots are
    // copied beforehand.
    groups.insert(std::next(source), std::move(copy));
    return copyID;
}

void AdminConfig::setFeedSource(std::int64_t index, std::optional<std::int64_t> source)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= feeds.size()) {
        return;
    }
    feeds[static_cast<std::size_t>(index)].source = source;
    // Setting a source ends here and leaves the defaults alone; only clearing goes on to remove
    // references to the feed.
    if (source) {
        return;
    }
    if (serverDefaultFeed == index) {
        serverDefaultFeed.reset();
    }
    for (UserAccount& user : users) {
        if (user.defaultFeed == index) {
            user.defaultFeed.reset();
        }
    }
}

}  // namespace rudodivo
