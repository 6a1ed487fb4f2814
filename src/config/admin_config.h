#pragma once

// The whole configuration of the server as one value: server settings,
// channels, groups of console slots, user accounts, program feeds and
// server defaults. It comes into being as AdminConfig::factoryDefault() or
// by decoding; every stored file is read through decodeMigrating().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "accounts/user_record.h"
#include "base/uuid.h"
#include "config/channel_config.h"
#include "config/channel_grant.h"
#include "config/feed_config.h"
#include "config/fleet_config_delivery.h"
#include "config/group_config.h"
#include "config/probe_authorization.h"
#include "config/user_account.h"

namespace rudodivo {

class AdminConfig;
class LeftOut;

namespace config_json {
AdminConfig readAdminConfig(const nlohmann::json& value);
}  // namespace config_json

class AdminConfig {
public:
    // Media port (UDP) and control-plane port (TCP) when none is configured.
    static constexpr std::uint16_t defaultPort = 32103;
    // Program feeds; `feeds` holds exactly this many after clamping.
    static constexpr std::size_t feedCount = 128;
    static constexpr std::size_t maxChannels = 128;
    // Also the bound of duplicateGroup().
    static constexpr std::size_t maxGroups = 128;
    static constexpr std::size_t maxUsers = 4096;
    // Largest configuration file that is read or decoded.
    static constexpr std::size_t maxSerializedBytes = 16777216;
    static constexpr std::size_t maxServerNameLength = 128;
    static constexpr std::size_t maxUsernameLength = 128;
    static constexpr std::size_t maxPasswordLength = 512;
    // Entries of `cloudTicketPublicKeys` looked at when a file is loaded (two
    // keys are kept, and no configuration written here holds more): a longer
    // list is damaged or hostile, and its later entries are dropped unread.
    static constexpr std::size_t maxCloudTicketKeyEntries = 64;

    bool startAtLogin = false;
    bool showInDock = true;
    std::int64_t startupDelaySeconds = 0;
    std::string serverName;
    std::optional<std::string> productionID;
    std::optional<std::string> engineIdentitySeed;
    std::optional<std::vector<std::string>> cloudTicketPublicKeys;
    std::optional<FleetConfigDelivery> fleetDelivery;
    std::optional<ProbeAuthorization> probeAuthorization;
    std::optional<std::string> cloudCommandBoxID;
    std::optional<std::uint16_t> port;
    std::optional<std::string> networkInterface;
    bool disableDiscovery = false;
    std::optional<std::string> inputDeviceUID;
    std::optional<std::string> outputDeviceUID;
    std::optional<bool> lowLatencyAudioDevices;
    bool exclusiveOutputAccess = false;
    std::vector<ChannelConfig> channels;
    std::vector<GroupConfig> groups;
    std::optional<Uuid> serverDefaultGroupID;
    std::vector<UserAccount> users;
    std::vector<FeedConfig> feeds;
    std::optional<std::int64_t> serverDefaultFeed;

    // ---- Factory value and limits ------------------------------------

    // A fresh factory configuration: four channels, the group "Default"
    // holding them, three empty placeholder groups, 128 factory feeds, no
    // users. Every call draws new UUIDs.
    static AdminConfig factoryDefault();
    // A channel as the factory makes it, and as an added channel starts: a
    // new random id, nothing named or routed, levels at 0 dB, the gate at
    // -30 dB and the IFB duck at -12 dB.
    static ChannelConfig factoryChannel();

    // `port` when set (0 included), else defaultPort.
    std::uint16_t effectivePort() const { return port.value_or(defaultPort); }

    // Forces every field inside the limits and repairs references. Runs on
    // every decoded file; never fails. Each record it drops whole (a
    // repeated id or user name, one past a limit) is named in `leftOut`
    // when one is given.
    void clampToLimits(LeftOut* leftOut = nullptr);

    // ---- JSON ----------------------------------------------------------

    // The document as indented JSON with sorted keys, absent members
    // omitted, "/" escaped as "\/". Cannot fail.
    std::string encode() const;

    // Decodes the current document exactly as stored: no limits, no
    // migration. Throws DecodingError naming the offending member.
    static AdminConfig decode(std::string_view json);

    // The one entry for stored bytes: refuses input over
    // maxSerializedBytes before parsing, decodes the current document or
    // else the first (legacy) format, and returns the result clamped, with
    // what the clamp left out named in `leftOut` when one is given.
    // Throws DecodingError.
    static AdminConfig decodeMigrating(std::string_view bytes, LeftOut* leftOut = nullptr);
    static AdminConfig decodeMigrating(std::span<const std::uint8_t> bytes, LeftOut* leftOut = nullptr);

    // ---- Views for the engine --------------------------------------------

    // One engine record per account, in order (role ADMIN or OPERATOR,
    // display name falling back to the one derived from the user name).
    std::vector<UserRecord> engineUserRecords() const;

    // ---- Queries --------------------------------------------------------

    // An empty name (no characters at all) and every slot empty.
    static bool isConsolePlaceholder(const GroupConfig& group);

    // The group a user's console starts in: the user's usable default, the
    // usable server default, the first usable group, or none.
    std::optional<Uuid> startupGroupID(const UserAccount& user) const;

    // Denied when `talk` denies it, the channel is unknown, or the channel
    // is listen-only; otherwise allowed.
    ChannelGrant effectiveTalkGrant(const UserAccount& user, const Uuid& channelID) const;

    // The group's name, or "Group <1-based position>" when unnamed, or
    // the empty text when no group has the id.
    std::string groupDisplayName(const Uuid& groupID) const;

    // ---- Edits ------------------------------------------------------------
    // (Ids are taken by value: an id read from the list being edited stays valid.)

    // Removes the channel(s) with the id, empties group slots holding it
    // and drops it from every user's talk and listen grants.
    void deleteChannel(Uuid channelID);

    // Removes the group(s) with the id and repairs the server default
    // group, users' default groups and allowed-group lists.
    void deleteGroup(Uuid groupID);

    // Inserts a copy ("<name> Copy", same slots, new id) right after the
    // group and returns the copy's id; none when the id is unknown or the
    // configuration already holds maxGroups groups.
    std::optional<Uuid> duplicateGroup(Uuid groupID);

    // Sets a feed's input source; clearing it also clears the server
    // default feed and users' default feeds that name this feed. An index
    // outside the feeds changes nothing.
    void setFeedSource(std::int64_t index, std::optional<std::int64_t> source);

    // All 23 fields, in declaration order; texts by canonical equivalence,
    // lists in order, maps and sets by content.
    friend bool operator==(const AdminConfig& a, const AdminConfig& b);

private:
    friend AdminConfig config_json::readAdminConfig(const nlohmann::json& value);

    AdminConfig() = default;
};

}  // namespace rudodivo
