#pragma once

// The engine's live routing state and its 20 ms mix.
//
// For every logged-in operator: its active group, talk and listen keys (one
// bit per console slot), per-slot listen trims, echo back, private talk and
// private-duck depth. For every channel: IFB duck gains, bridge input gates
// and test tones. From these the matrix derives who talks and who listens on
// each channel, and once per tick builds every listener's mix-minus (see
// mixTick), together with bridge output frames, hosted program-feed frames
// and a 64-bit signature per listener: within one tick, listeners with equal
// signatures received the very same mix, so it can be encoded once.
//
// Not thread-safe; the owner serialises every call (the media server's mix
// lock). Users are addressed by user name; each name also gets a small
// number (its slot) for the allocation-free tick path:
//
//     matrix.beginTickInput();
//     float* f = matrix.senderFrame(matrix.userSlot("anna"));  // fill 960 samples
//     matrix.setKeyed(slot);
//     matrix.setIFBFrame(channel, samples);
//     matrix.mixTick();
//     for (const auto& mix : matrix.listenerMixes()) { ... }
//
// Once warmed up (buffers grow only when a tick needs more than any tick
// before), the tick path neither allocates nor locks. The lists handed out by
// listenerMixes(), hostedFeedFrameList() and bridgeOutputFrames() describe the
// last tick until the next call that changes the matrix: every update (a new
// user included) and beginTickInput() empty them, so no entry outlives the
// frames it points to.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/uuid.h"
#include "mix/dsp_constants.h"
#include "mix/routing_snapshot.h"
#include "mix/tick_scratch.h"

namespace rudodivo {

class RoutingMatrix {
public:
    static constexpr int frameSamples = DSPConstants::samplesPerFrame;
    // The ten console slots; the listen mask of a user who has just joined.
    static constexpr std::uint16_t allSlotsMask = 0x3FF;
    static constexpr float defaultPrivateDuckDB = -12.0f;
    // Pseudo-talkers in activeChannelTalkers: U+0001 then "bridge" / "ifb".
    static const std::string bridgeActivityMarker;
    static const std::string ifbActivityMarker;
    // Level at which a bridged input or an IFB program counts as active (-50 dBFS).
    static float bridgeRXActivityFloor();

    // Moves a gain one frame along a duck curve without passing the target.
    static float rampedGain(float from, float toward, const DSPConstants::DuckCurve& curve, float frameMilliseconds);

    struct ListenerMix {
        int userSlot;  // userName(userSlot) is the listener's name
        std::uint64_t signature;
        const float* samples;  // 960 samples, shared by listeners of one signature
    };
    struct HostedFeedFrame {
        int feed;
        const float* samples;  // 960 samples
    };
    struct BridgeOutputFrame {
        Uuid channel;
        int outputChannel;
        const float* samples;  // 960 samples
    };

    using FrameMap = std::unordered_map<std::string, std::vector<float>>;
    using ChannelFrameMap = std::unordered_map<Uuid, std::vector<float>>;

    RoutingMatrix(RoutingSnapshot snapshot, bool hostedSourcesExclusive);
    RoutingMatrix(RoutingMatrix&&) noexcept;
    RoutingMatrix& operator=(RoutingMatrix&&) noexcept;
    RoutingMatrix(const RoutingMatrix&) = delete;
    RoutingMatrix& operator=(const RoutingMatrix&) = delete;
    ~RoutingMatrix();

    // --- routing updates (between ticks) ---
    void apply(const RoutingSnapshot& snapshot);
    void userJoined(const std::string& user);
    void userLeft(const std::string& user);
    void setActiveGroup(const std::string& user, const Uuid& groupID);
    std::optional<Uuid> activeGroup(const std::string& user) const;
    void setTalkSlots(const std::string& user, std::uint16_t mask);
    void setListenSlots(const std::string& user, std::uint16_t mask);
    void setSlotTrims(const std::string& user, const std::vector<std::int8_t>& halfDB);
    void setSlotVolumes(const std::string& user, const std::vector<std::uint8_t>& attenuationsHalfDB);
    void setEchoBack(const std::string& user, bool enabled);
    void setPrivateTalk(const std::string& user, const std::optional<std::string>& target);
    std::optional<std::string> privateTalkTarget(const std::string& user) const;
    void setPrivateDuck(const std::string& user, int depthDB);
    void unlatchAll();
    bool isTalking(const std::string& user) const;
    void setTestTone(const Uuid& channel, bool on);
    // Per channel, the operators heard this tick plus the bridge and IFB
    // pseudo-talkers; channels without anyone are left out.
    std::map<Uuid, std::set<std::string>> activeChannelTalkers() const;

    // --- the tick ---
    // The slot of a user name, created on first use (not on the tick path).
    int userSlot(const std::string& user);
    std::optional<int> findUserSlot(std::string_view user) const;
    // The name of a slot handed out by userSlot() or listenerMixes().
    const std::string& userName(int userSlot) const;
    void beginTickInput();
    // The sender's frame of this tick, to be filled with 960 samples.
    float* senderFrame(int userSlot);
    // The sender's drained audio carries the talk key.
    void setKeyed(int userSlot);
    // Captured frames of this tick; copied (at most 960 samples). False when
    // the channel is unknown to the routing.
    bool setIFBFrame(const Uuid& channel, std::span<const float> samples);
    bool setBridgeFrame(const Uuid& channel, std::span<const float> samples);
    void mixTick();

    // The same tick with map arguments and copied results. `keyed` absent:
    // every sender in `frames` counts as keyed.
    std::map<std::string, std::vector<float>> mixTick(const FrameMap& frames,
                                                      const std::optional<std::unordered_set<std::string>>& keyed,
                                                      const ChannelFrameMap& ifbFrames,
                                                      const ChannelFrameMap& bridgeFrames);

    // --- results of the last tick ---
    std::span<const ListenerMix> listenerMixes() const { return mixes_; }
    std::span<const HostedFeedFrame> hostedFeedFrameList() const { return hostedFeedResults_; }
    std::span<const BridgeOutputFrame> bridgeOutputFrames() const { return bridgeOutputResults_; }
    std::map<std::string, std::uint64_t> mixSignatures() const;
    std::optional<std::uint64_t> mixSignature(const std::string& user) const;
    std::map<int, std::vector<float>> hostedFeedFrames() const;
    std::map<Uuid, std::vector<float>> bridgeOutputs() const;
    std::set<Uuid> bridgeActiveChannels() const;
    std::set<Uuid> ifbActiveChannels() const;
    std::set<Uuid> ifbCaptureChannels() const;

    // --- state readers ---
    const RoutingSnapshot& snapshot() const { return snapshot_; }
    bool hostedSourcesExclusive() const { return hostedSourcesExclusive_; }
    std::optional<std::uint16_t> talkMask(const std::string& user) const;
    std::optional<std::uint16_t> listenMask(const std::string& user) const;
    std::optional<std::vector<std::int8_t>> slotTrims(const std::string& user) const;
    bool echoBack(const std::string& user) const;
    std::optional<float> duckGain(const std::string& user) const;
    std::optional<float> privateDuckGain(const std::string& user) const;
    std::optional<float> privateDuckTarget(const std::string& user) const;
    std::optional<float> ifbDuckGain(const Uuid& channel) const;
    std::set<Uuid> lastTalkChannels(const std::string& user) const;
    std::optional<std::string> lastPrivateTarget(const std::string& user) const;
    std::map<Uuid, std::set<std::string>> channelTalkers() const;
    std::map<Uuid, std::set<std::string>> channelListeners() const;
    std::set<Uuid> talkerChannels(const std::string& user) const;
    std::map<Uuid, float> channelGains(const std::string& user) const;

private:
    using Bits = std::vector<std::uint64_t>;

    struct Voice {
        int user;
        float gain;
        std::uint64_t hash;
    };
    struct VoiceSets {
        std::uint32_t priorityBegin;
        std::uint32_t priorityCount;
        std::uint32_t normalBegin;
        std::uint32_t normalCount;
        // Both voice lists folded into the signature basis, excluding nobody.
        std::uint64_t foldedVoices;
    };

    struct UserState {
        std::string name;
        std::uint64_t nameHash = 0;
        int nameRank = 0;
        std::unique_ptr<float[]> frame;  // this tick's sender frame

        // set by the operations
        std::optional<Uuid> activeGroup;
        std::optional<std::uint16_t> talkMask;
        std::optional<std::uint16_t> listenMask;
        std::optional<std::vector<std::int8_t>> slotTrims;
        bool echoBack = false;
        int privateTalk = -1;
        std::optional<float> privateDuckTarget;

        // written by the tick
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
        int group = -1;
        Bits talker;
        Bits heard;
        std::vector<std::pair<int, float>> gains;  // by channel index, ascending

        // tick input and per-tick values
        bool hasFrame = false;
        bool keyed = false;
        const float* cleaned = nullptr;
        std::uint32_t privateBegin = 0;  // callers heard privately, in privateCalls_
        std::uint32_t privateCount = 0;
    };

    struct ChannelState {
        Uuid id;
        std::uint64_t hash = 0;
        bool priority = false;
        std::vector<int> talkers;  // derived, by name

        std::optional<RoutingSnapshot::IFBSpec> ifb;
        int ifbSourceUser = -1;
        int ifbSourceChannel = -1;
        std::optional<RoutingSnapshot::BridgeSpec> bridge;

        // kept from tick to tick
        std::optional<float> ifbDuckGain;
        bool ifbActive = false;
        bool ifbCapture = false;
        std::optional<int> gateHold;
        bool gateArmed = false;
        std::optional<int> rxHold;
        bool bridgeActive = false;
        std::unique_ptr<float[]> bridgeOutput;
        bool hasBridgeOutput = false;

        // tick input
        std::unique_ptr<float[]> ifbInput;
        std::size_t ifbInputLength = 0;
        bool hasIfbInput = false;
        std::unique_ptr<float[]> bridgeInput;
        std::size_t bridgeInputLength = 0;
        bool hasBridgeInput = false;

        // per tick
        std::vector<int> tickTalkers;
        const float* tickIfb = nullptr;
        std::size_t tickIfbLength = 0;
        std::unique_ptr<float[]> ifbRamp;
        float rampStart = 1.0f;
        float rampEnd = 1.0f;
        std::unique_ptr<float[]> bridgePass;  // gated, gain-scaled input
        const float* tone = nullptr;
    };

    struct ToneState {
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
        bool present = true;
    };

    // state and derivation
    UserState* findUser(std::string_view user);
    const UserState* findUser(std::string_view user) const;
    UserState& ensureUser(const std::string& user);
    void indexSnapshot(const RoutingSnapshot& previous);
    void refreshUserGrants(UserState& user);
    void refreshRanks();
    void rebuildDerived();
    void reserveTickStorage();
    // Ends every update: users created on the way get their derived tables
    // here, not on the tick thread, and the last tick's results are dropped.
    void finishUpdate();
    void clearResults();
    std::vector<int> channelsOf(const UserState& user, std::uint16_t mask) const;
    int channelIndex(const Uuid& id) const;
    void excludeHostedSources(std::map<Uuid, std::set<std::string>>& talkers,
                              const std::set<Uuid>& captureChannels) const;
    std::set<Uuid> channelSet(const Bits& bits) const;

    // the tick
    void tickTalkersAndTails();
    void tickProgramsAndFeeds();
    void tickCleanFrames();
    void tickBridgeInputs();
    void tickTestTones();
    void tickIFBDucking();
    void tickPrivateListeners();
    void tickListener(int slot);
    void tickBridgeOutputs();
    float gainFor(const UserState& user, int channel) const;
    std::uint64_t setKey(const UserState& user) const;
    const VoiceSets& voiceSets(const UserState& user, std::uint64_t key);
    const float* busSum(std::uint32_t begin, std::uint32_t count);
    const float* rampFrame(float from, float to, float& constant);
    std::uint64_t foldVoices(std::uint64_t h, std::uint32_t begin, std::uint32_t count, std::uint64_t tag,
                             int excluding) const;

    RoutingSnapshot snapshot_;
    bool hostedSourcesExclusive_;

    std::vector<UserState> users_;
    std::unordered_map<std::string, int> userIndex_;
    bool ranksDirty_ = false;

    std::vector<ChannelState> channels_;  // ascending by id
    std::unordered_map<Uuid, int> channelIndex_;
    std::size_t words_ = 0;
    std::vector<Group> groups_;
    std::unordered_map<Uuid, int> groupIndex_;
    std::vector<ToneState> tones_;
    std::vector<HostedFeed> hostedFeeds_;
    std::map<int, std::unique_ptr<float[]>> hostedFeedBuffers_;
    Bits ifbChannels_;  // channels with an IFB entry

    // per tick
    Bits present_;       // keys of this tick's talker map
    Bits ifbRamps_;      // IFB channels with a program frame this tick
    Bits openBridges_;   // bridge inputs that pass this tick
    Bits toneChannels_;  // channels with a test tone this tick
    std::vector<Voice> voices_;
    std::vector<VoiceSets> voiceSets_;
    mixscratch::KeyTable<std::uint32_t> voiceSetCache_;
    mixscratch::KeyTable<const float*> busCache_;
    mixscratch::KeyTable<const float*> mixCache_;
    mixscratch::KeyTable<const float*> rampCache_;
    mixscratch::FramePool frames_;
    std::vector<float> priorityScratch_;
    std::vector<float> normalScratch_;
    std::vector<std::uint32_t> priorityStamp_;
    std::vector<std::uint32_t> normalStamp_;
    std::uint32_t stamp_ = 0;
    std::vector<int> priorityList_;
    std::vector<int> normalList_;
    std::vector<std::pair<int, int>> privateCalls_;  // (target, caller)
    std::vector<ListenerMix> mixes_;
    std::vector<HostedFeedFrame> hostedFeedResults_;
    std::vector<BridgeOutputFrame> bridgeOutputResults_;
    std::size_t reservedUsers_ = 0;
    std::size_t reservedChannels_ = 0;
};

}  // namespace rudodivo
