/*
 * Translates the configuration into the snapshot that routing runs on, turning decibels into
 * linear gains and 1-based device channels into 0-based ones. Channel, group, IFB, feed and bridge
 * tables are filled first, then the rights of each admitted user. The feed rights come from
 * activeFeedGrants(), which can also be asked for one user alone. The listen rule stands both in
 * effectiveListenGrant() and in the user loop, so a change to one must be made in the other.
 */
#include "mix/routing_snapshot_builder.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "mix/dsp_constants.h"

namespace rudodivo {

namespace {

// Highest feed index a console can address.
constexpr std::int64_t maxFeedIndex = 127;

float lin(std::int64_t decibels)
{
    return DSPConstants::linear(static_cast<float>(decibels));
}

// A configured 1-based device channel as a 0-based one, kept in int range.
int zeroBased(std::int64_t oneBased)
{
    // Clamping before the cast keeps a large number from turning into another channel: 3000000000
    // ends as INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(oneBased - 1, INT_MIN, INT_MAX));
}

bool channelExists(const AdminConfig& config, const Uuid& channelID)
{
    return std::any_of(config.channels.begin(), config.channels.end(),
                       [&](const ChannelConfig& channel) { return channel.id == channelID; });
}

}  // namespace

ChannelGrant effectiveListenGrant(const AdminConfig& config, const UserAccount& user, const Uuid& channelID)
{
    // This test comes first, so a listen entry kept for a channel that is no longer configured
    // cannot grant it.
    if (!channelExists(config, channelID)) {
        return ChannelGrant::denied;
    }
    const auto entry = user.listen.find(channelID);
    return entry == user.listen.end() ? ChannelGrant::allowed : entry->second;
}

std::set<int> activeFeedGrants(const AdminConfig& config, const UserAccount& user)
{
    std::set<int> result;
    if (!user.enabled) {
        return result;
    }
    for (const std::int64_t feed : user.allowedFeeds) {
        // The range tests must precede the element access, as && stops at the first false one:
        // with three feeds, -1 and 3 never reach config.feeds.
        if (feed >= 0 && feed <= maxFeedIndex && feed < static_cast<std::int64_t>(config.feeds.size()) &&
            config.feeds[static_cast<std::size_t>(feed)].hasSource()) {
            result.insert(static_cast<int>(feed));
        }
    }
    return result;
}

RoutingSnapshot routingSnapshot(const AdminConfig& config)
{
    RoutingSnapshot snapshot;

    for (const ChannelConfig& channel : config.channels) {
        snapshot.channelModes[channel.id] = channel.mode;
    }

    for (const GroupConfig& group : config.groups) {
        snapshot.groupSlots[group.id] = group.slots;
        snapshot.groupOrder.push_back(group.id);
    }

    for (const ChannelConfig& channel : config.channels) {
        std::optional<HostedSource> hosted;
        // A hosted source needs both its user and its channel; with only one of them set, the
        // device input alone decides.
        if (channel.ifbSourceUser && channel.ifbSourceChannel) {
            hosted = HostedSource(*channel.ifbSourceUser, *channel.ifbSourceChannel);
        }
        // Without a hosted source, a missing input or one below 1 leaves the channel without an
        // IFB entry.
        if (!hosted && (!channel.ifbInput || *channel.ifbInput < 1)) {
            continue;
        }
        // The decibel value is dereferenced only when the duck is not a cut; a cut is stored as
        // gain 0.
        const float duckGain = channel.ifbDuck.isCut() ? 0.0f : lin(*channel.ifbDuck.decibels());
        // A hosted source without a device input passes 0 to zeroBased() and gets -1, the mark for
        // no capture channel.
        snapshot.ifb[channel.id] = RoutingSnapshot::IFBSpec(zeroBased(channel.ifbInput.value_or(0)),
                                                            lin(channel.ifbLevelDB), duckGain, hosted);
    }

    for (std::size_t i = 0; i < config.feeds.size(); ++i) {
        const FeedConfig& feed = config.feeds[i];
        if (feed.source) {
            continue;  // a device input is never hosted
        }
        // The key is the feed's place in the configuration, so skipped feeds leave gaps: a device
        // feed at 0 and a hosted one at 1 give the single key 1.
        if (const auto hosted = feed.hostedSource()) {
            snapshot.hostedFeeds[static_cast<int>(i)] = RoutingSnapshot::HostedFeedSpec(*hosted, lin(feed.levelDB));
        }
    }

    for (const ChannelConfig& channel : config.channels) {
        const std::int64_t in = channel.inputNumber.value_or(0);
        const std::optional<std::int64_t>& out = channel.outputNumber;
        // A missing number and one below 1 both mean that the direction is unused; a channel with
        // neither direction gets no bridge entry.
        if (in <= 0 && (!out || *out <= 0)) {
            continue;
        }
        RoutingSnapshot::BridgeSpec spec;
        // An unused direction stays empty in the spec: input 3 without an output gives
        // inputChannel 2 and no outputChannel.
        if (in > 0) {
            spec.inputChannel = zeroBased(in);
        }
        spec.inputGain = lin(channel.inputLevelDB);
        // Without a configured gate the threshold stays empty, which means always open, unlike a
        // threshold of 0 dB.
        if (channel.inputGateDB) {
            spec.gateThreshold = lin(*channel.inputGateDB);
        }
        spec.ducksIFB = channel.inDucks;
        if (out && *out > 0) {
            spec.outputChannel = zeroBased(*out);
        }
        spec.outputGain = lin(channel.outputLevelDB);
        snapshot.bridge[channel.id] = spec;
    }

    // The session registry admits the first account of a name; the routing
    // follows it, also when that first account is disabled.
    std::set<std::string> seen;
    for (const UserAccount& user : config.users) {
        // The name is recorded before the enabled test, so a disabled "anna" followed by an
        // enabled "anna" leaves no entry for that name.
        if (!seen.insert(user.username).second || !user.enabled) {
            continue;
        }
        const std::string& name = user.username;
        std::set<Uuid> talk;
        std::set<Uuid> listen;
        // Walking the configured channels rather than the user's own entries keeps unknown ids
        // out, so every id in both sets is a key of channelModes.
        for (const ChannelConfig& channel : config.channels) {
            if (config.effectiveTalkGrant(user, channel.id) == ChannelGrant::allowed) {
                talk.insert(channel.id);
            }
            const auto entry = user.listen.find(channel.id);
            if (entry == user.listen.end() || entry->second != ChannelGrant::denied) {
                listen.insert(channel.id);
            }
        }
        // The sets are stored even when empty, so each admitted user has an entry in all four
        // permission maps.
        snapshot.talkAllowed[name] = std::move(talk);
        snapshot.listenAllowed[name] = std::move(listen);
        snapshot.feedsAllowed[name] = activeFeedGrants(config, user);
        std::set<Uuid> groups;
        // Grants for groups that are no longer configured are dropped here, which keeps
        // groupsAllowed within groupOrder.
        for (const GroupConfig& group : config.groups) {
            if (user.allowedGroups.contains(group.id)) {
                groups.insert(group.id);
            }
        }
        snapshot.groupsAllowed[name] = std::move(groups);
        if (const auto startup = config.startupGroupID(user)) {
            snapshot.startupGroup[name] = *startup;
        }
        // A trim of 0 dB needs no entry, since a missing one already means unity.
        if (user.micTrimDB != 0) {
            snapshot.micTrim[name] = lin(user.micTrimDB);
        }
    }
    return snapshot;
}

}  // namespace rudodivo
