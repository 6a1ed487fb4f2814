#pragma once

// The engine's frozen view of everything in the configuration that decides
// who hears whom. Built from the configuration on every change; levels are
// already linear gains and device channel numbers already zero-based, so the
// 20 ms tick never reads configuration records.
//
// Keys that name a user are the account's user name exactly as configured;
// keys that name a channel or group are that record's id.
//
// Invariants the configuration builder guarantees:
//  1. only enabled accounts appear in the per-user maps;
//  2. every enabled account has a talkAllowed, listenAllowed, groupsAllowed
//     and feedsAllowed entry (startupGroup and micTrim are optional);
//  3. channels in talkAllowed, listenAllowed, ifb and bridge are keys of
//     channelModes; groups in groupsAllowed and startupGroup are in
//     groupOrder and keys of groupSlots;
//  4. no listen-only channel is in a talkAllowed set;
//  5. every feedsAllowed index is in 0...127, below the number of feeds, and
//     names a feed that has a source;
//  6. an IFBSpec has inputChannel >= 0 or a source; a BridgeSpec has an input
//     or an output channel; present channel numbers are never negative;
//  7. hostedFeeds keys name feeds without a device input.
// The routing matrix still copes with a hand-made snapshot that breaks them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "config/channel_mode.h"
#include "config/hosted_source.h"

namespace rudodivo {

struct RoutingSnapshot {
    using HostedSource = rudodivo::HostedSource;

    struct IFBSpec {
        // Capture-device channel of the program; -1 when only a hosted source feeds it.
        int inputChannel = -1;
        float gain = 1.0f;
        // Gain the program is lowered to while it ducks; 0 for a full cut.
        float duckGain = 0.0f;
        std::optional<HostedSource> source;

        IFBSpec() = default;
        IFBSpec(int inputChannel_, float gain_, float duckGain_, std::optional<HostedSource> source_)
            : inputChannel(inputChannel_), gain(gain_), duckGain(duckGain_), source(std::move(source_))
        {
        }
        friend bool operator==(const IFBSpec&, const IFBSpec&) = default;
    };

    struct HostedFeedSpec {
        HostedSource source;
        float gain = 1.0f;

        HostedFeedSpec() = default;
        HostedFeedSpec(HostedSource source_, float gain_) : source(std::move(source_)), gain(gain_) {}
        friend bool operator==(const HostedFeedSpec&, const HostedFeedSpec&) = default;
    };

    struct BridgeSpec {
        std::optional<int> inputChannel;
        float inputGain = 1.0f;
        // Level at which the bridged input's gate opens; none: always passes.
        std::optional<float> gateThreshold;
        // While the input passes it ducks the channel's IFB like talk.
        bool ducksIFB = false;
        std::optional<int> outputChannel;
        float outputGain = 1.0f;

        BridgeSpec() = default;
        BridgeSpec(std::optional<int> inputChannel_, float inputGain_, std::optional<float> gateThreshold_,
                   bool ducksIFB_, std::optional<int> outputChannel_, float outputGain_)
            : inputChannel(inputChannel_),
              inputGain(inputGain_),
              gateThreshold(gateThreshold_),
              ducksIFB(ducksIFB_),
              outputChannel(outputChannel_),
              outputGain(outputGain_)
        {
        }
        friend bool operator==(const BridgeSpec&, const BridgeSpec&) = default;
    };

    using UserName = std::string;
    using ChannelSet = std::set<Uuid>;

    std::map<Uuid, ChannelMode> channelModes;
    std::map<Uuid, std::vector<std::optional<Uuid>>> groupSlots;
    std::vector<Uuid> groupOrder;
    std::map<UserName, ChannelSet> talkAllowed;
    std::map<UserName, ChannelSet> listenAllowed;
    std::map<UserName, std::set<Uuid>> groupsAllowed;
    std::map<UserName, std::set<int>> feedsAllowed;
    std::map<UserName, Uuid> startupGroup;
    // Linear microphone gain; no entry means unity.
    std::map<UserName, float> micTrim;
    std::map<Uuid, IFBSpec> ifb;
    std::map<int, HostedFeedSpec> hostedFeeds;
    std::map<Uuid, BridgeSpec> bridge;

    RoutingSnapshot() = default;
    RoutingSnapshot(std::map<Uuid, ChannelMode> channelModes_,
                    std::map<Uuid, std::vector<std::optional<Uuid>>> groupSlots_, std::vector<Uuid> groupOrder_,
                    std::map<UserName, ChannelSet> talkAllowed_, std::map<UserName, ChannelSet> listenAllowed_,
                    std::map<UserName, std::set<Uuid>> groupsAllowed_, std::map<UserName, std::set<int>> feedsAllowed_,
                    std::map<UserName, Uuid> startupGroup_, std::map<UserName, float> micTrim_)
        : channelModes(std::move(channelModes_)),
          groupSlots(std::move(groupSlots_)),
          groupOrder(std::move(groupOrder_)),
          talkAllowed(std::move(talkAllowed_)),
          listenAllowed(std::move(listenAllowed_)),
          groupsAllowed(std::move(groupsAllowed_)),
          feedsAllowed(std::move(feedsAllowed_)),
          startupGroup(std::move(startupGroup_)),
          micTrim(std::move(micTrim_))
    {
    }

    friend bool operator==(const RoutingSnapshot&, const RoutingSnapshot&) = default;
};

}  // namespace rudodivo
