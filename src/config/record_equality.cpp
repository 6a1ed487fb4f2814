// Field-by-field equality of the configuration's records: texts compare by
// canonical equivalence, everything else by value.

#include <algorithm>

#include "config/admin_config.h"
#include "config/text_rules.h"

namespace rudodivo {
namespace {

// Gives plain texts the name the optional overloads share, so the operators below read alike. "é"
// as the bytes C3 A9 and as 65 CC 81 counts as the same text.
bool same(const std::string& a, const std::string& b)
{
    return text::canonicallyEqual(a, b);
}

// Presence is part of the value: an absent text differs from a present but empty one.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    // Both are present or both absent by now, so testing `a` alone decides. Two absent texts are
    // equal, and neither is dereferenced.
    return !a || text::canonicallyEqual(*a, *b);
}

// Order and repeats count: {"x", "y"} differs from {"y", "x"}. An absent list differs from an
// empty one.
bool same(const std::optional<std::vector<std::string>>& a, const std::optional<std::vector<std::string>>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    if (!a) {
        return true;
    }
    // Passing both end iterators makes lists of unequal length compare unequal instead of reading
    // past the shorter one. The lambda is needed because the default would compare the strings
    // byte by byte.
    return std::equal(a->begin(), a->end(), b->begin(), b->end(),
                      [](const std::string& x, const std::string& y) { return text::canonicallyEqual(x, y); });
}

}  // namespace

// `audience` is compared as stored, not through effectiveAudience(): an absent audience and one
// spelling out the default are unequal, although both have the same effect.
bool operator==(const ProbeAuthorization& a, const ProbeAuthorization& b)
{
    return a.v == b.v && same(a.roomID, b.roomID) && same(a.instanceID, b.instanceID) && a.generation == b.generation &&
           a.revision == b.revision && same(a.deliveryID, b.deliveryID) && same(a.publicKeyBase64, b.publicKeyBase64) &&
           same(a.audience, b.audience);
}

bool operator==(const FleetConfigDelivery& a, const FleetConfigDelivery& b)
{
    return a.revision == b.revision && same(a.id, b.id);
}

// The fields are listed by hand, here as in the other operators: one added to a record needs its
// own term, or two records that differ only there compare equal.
bool operator==(const ChannelConfig& a, const ChannelConfig& b)
{
    return a.id == b.id && same(a.label, b.label) && same(a.abbreviation, b.abbreviation) && a.color == b.color &&
           a.mode == b.mode && a.inputNumber == b.inputNumber && a.inputLevelDB == b.inputLevelDB &&
           a.inputGateDB == b.inputGateDB && a.outputNumber == b.outputNumber && a.outputLevelDB == b.outputLevelDB &&
           a.ifbInput == b.ifbInput && same(a.ifbSourceUser, b.ifbSourceUser) &&
           a.ifbSourceChannel == b.ifbSourceChannel && a.ifbLevelDB == b.ifbLevelDB && a.ifbDuck == b.ifbDuck &&
           a.inDucks == b.inDucks;
}

bool operator==(const GroupConfig& a, const GroupConfig& b)
{
    return a.id == b.id && same(a.name, b.name) && a.slots == b.slots;
}

bool operator==(const FeedConfig& a, const FeedConfig& b)
{
    return a.source == b.source && a.levelDB == b.levelDB && same(a.name, b.name) && same(a.sourceUser, b.sourceUser) &&
           a.sourceChannel == b.sourceChannel;
}

// `registeredAt` compares as an exact number of seconds, so the same token registered again a
// moment later gives an unequal device.
bool operator==(const UserAccount::PushDevice& a, const UserAccount::PushDevice& b)
{
    return same(a.kind, b.kind) && a.platform == b.platform && same(a.token, b.token) &&
           a.registeredAt == b.registeredAt;
}

// `displayName` is compared as stored, so an empty one differs from one that spells out the
// fallback of the same user name. `pushDevices` goes through the operator above, in list order,
// and an absent list differs from an empty one.
bool operator==(const UserAccount& a, const UserAccount& b)
{
    return a.id == b.id && same(a.username, b.username) && same(a.password, b.password) &&
           same(a.displayName, b.displayName) && a.enabled == b.enabled && a.isAdmin == b.isAdmin &&
           a.channelsLocked == b.channelsLocked && a.settingsLocked == b.settingsLocked && a.micTrimDB == b.micTrimDB &&
           a.allowedGroups == b.allowedGroups && a.defaultGroupID == b.defaultGroupID && a.talk == b.talk &&
           a.listen == b.listen && a.allowedFeeds == b.allowedFeeds && a.defaultFeed == b.defaultFeed &&
           a.pushDevices == b.pushDevices;
}

// The nested records are compared with their own operators, so the text rule reaches down into
// them: a user name that changes only from composed to decomposed form leaves the accounts equal.
bool operator==(const AdminConfig& a, const AdminConfig& b)
{
    return a.startAtLogin == b.startAtLogin && a.showInDock == b.showInDock &&
           a.startupDelaySeconds == b.startupDelaySeconds && same(a.serverName, b.serverName) &&
           same(a.productionID, b.productionID) && same(a.engineIdentitySeed, b.engineIdentitySeed) &&
           same(a.cloudTicketPublicKeys, b.cloudTicketPublicKeys) && a.fleetDelivery == b.fleetDelivery &&
           a.probeAuthorization == b.probeAuthorization && same(a.cloudCommandBoxID, b.cloudCommandBoxID) &&
           a.port == b.port && same(a.networkInterface, b.networkInterface) &&
           a.disableDiscovery == b.disableDiscovery && same(a.inputDeviceUID, b.inputDeviceUID) &&
           same(a.outputDeviceUID, b.outputDeviceUID) && a.lowLatencyAudioDevices == b.lowLatencyAudioDevices &&
           a.exclusiveOutputAccess == b.exclusiveOutputAccess && a.channels == b.channels && a.groups == b.groups &&
           a.serverDefaultGroupID == b.serverDefaultGroupID && a.users == b.users && a.feeds == b.feeds &&
           a.serverDefaultFeed == b.serverDefaultFeed;
}

}  // namespace rudodivo
