#pragma once

// The data of the routing matrix, shared by its three parts:
//   RoutingControl   changes it between ticks (the routing updates) and
//                    keeps the derived tables in step;
//   RoutingTick      reads it once per 20 ms tick and writes what lives from
//                    tick to tick (ducks, gates, tails, signatures);
//   RoutingInspector reads it for tests.
// RoutingMatrix owns one RoutingState on the heap, so that the parts' pointers
// to it survive a move of the matrix. Not thread-safe: the matrix's owner
// serialises every call.
//
// Users are numbered by the order they were first seen (their slot) and are
// never removed; channels are numbered in ascending id order and renumbered by
// every new snapshot. Frames hold 960 samples of 48 kHz audio.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text_key_map.h"
#include "base/uuid.h"
#include "mix/dsp_constants.h"
#include "mix/routing_bits.h"
#include "mix/routing_snapshot.h"

namespace rudodivo {

struct RoutingState {
    using Bits = routingbits::Bits;

    static constexpr int frameSamples = DSPConstants::samplesPerFrame;
    // The ten console slots; the listen mask of a user who has just joined.
    static constexpr std::uint16_t allSlotsMask = 0x3FF;
    static constexpr float defaultPrivateDuckDB = -12.0f;

    struct User {
        std::string name;
        std::uint64_t nameHash = 0;
        int nameRank = 0;                // position in name order
        std::unique_ptr<float[]> frame;  // this tick's sender frame

        // set by the routing updates
        std::optional<Uuid> activeGroup;
        std::optional<std::uint16_t> talkMask;
        std::optional<std::uint16_t> listenMask;
        std::optional<std::vector<std::int8_t>> slotTrims;
        bool echoBack = false;
        int privateTalk = -1;
        std::optional<float> privateDuckTarget;

        // written by the tick, kept from tick to tick
        std::optional<float> duckGain;
        std::optional<float> privateDuckGain;
        Bits lastTalk;
        int lastPrivateTarget = -1;
        bool previouslyKeyed = false;
        std::optional<std::uint64_t> signature;

        // from the snapshot
        Bits talkAllowed;
        Bits listenAllowed;
        float micTrim = 1.0f;

        // derived
        // The state's derivedRevision when this user's tables below were
        // last made: a set key made from them holds while it stands.
        std::uint64_t derivedRevision = 0;
        int group = -1;
        Bits talker;
        Bits heard;
        std::vector<std::pair<int, float>> gains;  // by channel index, ascending

        // tick input and per-tick values, used by the tick only
        bool hasFrame = false;
        bool silentFrame = false;  // the frame is all zeros and was not written
        bool keyed = false;
        const float* cleaned = nullptr;
        std::uint32_t privateBegin = 0;  // callers heard privately, in the tick's call list
        std::uint32_t privateCount = 0;
    };

    struct Channel {
        Uuid id;
        std::uint64_t hash = 0;
        bool priority = false;
        std::vector<int> talkers;  // derived, by name

        std::optional<RoutingSnapshot::IFBSpec> ifb;
        int ifbSourceUser = -1;
        int ifbSourceChannel = -1;
        std::optional<RoutingSnapshot::BridgeSpec> bridge;

        // written by the tick, kept from tick to tick
        std::optional<float> ifbDuckGain;
        bool ifbActive = false;
        bool ifbCapture = false;
        std::optional<int> gateHold;
        bool gateArmed = false;
        std::optional<int> rxHold;
        bool bridgeActive = false;
        std::unique_ptr<float[]> bridgeOutput;
        bool hasBridgeOutput = false;

        // tick input (frames allocated with the channel)
        std::unique_ptr<float[]> ifbInput;
        std::size_t ifbInputLength = 0;
        bool hasIfbInput = false;
        std::unique_ptr<float[]> bridgeInput;
        std::size_t bridgeInputLength = 0;
        bool hasBridgeInput = false;

        // per tick, used by the tick only
        std::vector<int> tickTalkers;
        const float* tickIfb = nullptr;
        std::size_t tickIfbLength = 0;
        std::unique_ptr<float[]> ifbRamp;
        float rampStart = 1.0f;
        float rampEnd = 1.0f;
        std::unique_ptr<float[]> bridgePass;  // gated, gain-scaled input
        const float* tone = nullptr;
    };

    struct Tone {
        Uuid channel;
        std::int64_t phase = 0;
        std::unique_ptr<float[]> frame;
        int channelIndex = -1;
    };

    struct HostedFeed {
        int feed;
        int user;
        int channel;
        float gain;
        float* buffer;
    };

    struct Group {
        Uuid id;
        std::vector<int> slotChannels;  // channel index per slot, -1 when empty or unknown
    };

    RoutingState(RoutingSnapshot snapshot, bool hostedSourcesExclusive)
        : snapshot(std::move(snapshot)), hostedSourcesExclusive(hostedSourcesExclusive)
    {
    }

    User* findUser(std::string_view name);
    const User* findUser(std::string_view name) const;
    std::optional<int> findUserSlot(std::string_view name) const;
    // -1 for a channel the routing does not know.
    int channelIndex(const Uuid& id) const;
    std::set<Uuid> channelSet(const Bits& bits) const;
    // The channels whose flag (ifbActive, ifbCapture, bridgeActive) is set.
    std::set<Uuid> channelsFlagged(bool Channel::*flag) const;
    // Talkers of each channel by name; channels without one are left out.
    std::map<Uuid, std::set<std::string>> channelTalkers() const;

    RoutingSnapshot snapshot;
    bool hostedSourcesExclusive;

    std::vector<User> users;
    TextKeyMap<int> userIndex;

    std::vector<Channel> channels;  // ascending by id
    std::unordered_map<Uuid, int> channelIndexByID;
    std::size_t words = 0;              // bit-vector words per channel set
    std::uint64_t layout = 0;           // counts rebuilds of the channel table
    std::uint64_t derivedRevision = 0;  // counts rebuilds of the derived tables
    // Counts the ticks' changes of a channel's ifbActive, ifbCapture or
    // bridgeActive, which the talker map reads beside the derived tables.
    std::uint64_t activityRevision = 0;
    std::vector<Group> groups;
    std::unordered_map<Uuid, int> groupIndex;
    std::vector<Tone> tones;
    std::vector<HostedFeed> hostedFeeds;
    std::map<int, std::unique_ptr<float[]>> hostedFeedBuffers;
    Bits ifbChannels;  // channels with an IFB entry
};

}  // namespace rudodivo
