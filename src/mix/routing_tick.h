#pragma once

// The routing matrix's 20 ms mix: from one frame of every operator, IFB
// program input and bridged device input it builds one mix-minus per
// listener, one frame per bridged output and one per hosted program feed,
// and a 64-bit signature per listener: within one tick, listeners with equal
// signatures received the very same mix, so it can be encoded once.
//
// Called on the tick thread only, between the routing updates (the owner
// serialises both). Reads the shared RoutingState and writes only what the
// tick owns there (ducks, gates, tails, signatures, per-tick values). After
// every update the owner calls prepare(), which sizes the tick's storage for
// the users and channels there are and drops the last tick's results; once
// warmed up, a tick then neither allocates nor locks.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "mix/dsp_constants.h"
#include "mix/routing_state.h"
#include "mix/tick_scratch.h"

namespace rudodivo {

class RoutingTick {
public:
    struct ListenerMix {
        int userSlot;  // the listener
        // Which of the tick's frames holds the samples (handOverListenerFrame).
        std::uint32_t frame;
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

    // Level at which a bridged input or an IFB program counts as active (-50 dBFS).
    static float bridgeRXActivityFloor();
    // Moves a gain one frame along a duck curve without passing the target.
    static float rampedGain(float from, float toward, const DSPConstants::DuckCurve& curve, float frameMilliseconds);

    // `state` outlives the tick.
    explicit RoutingTick(RoutingState& state) : state_(&state) {}

    // After every update, between ticks: storage for the users and channels
    // there are now (allocates only when they outgrow it), results dropped.
    void prepare();

    // Tick input: every sender's frame and talk key, captured frames.
    void beginTickInput();
    float* senderFrame(int userSlot);
    // The sender's frame this tick is all zeros, left unwritten (in place of
    // senderFrame()).
    void setSilentFrame(int userSlot);
    void setKeyed(int userSlot);
    // Copied (at most 960 samples). False when the channel is unknown.
    bool setIFBFrame(const Uuid& channel, std::span<const float> samples);
    bool setBridgeFrame(const Uuid& channel, std::span<const float> samples);

    void mixTick();

    // Results of the last tick; the lists hold until the next prepare() or
    // beginTickInput().
    std::span<const ListenerMix> listenerMixes() const { return mixes_; }
    std::span<const HostedFeedFrame> hostedFeedFrameList() const { return hostedFeedResults_; }
    std::span<const BridgeOutputFrame> bridgeOutputFrames() const { return bridgeOutputResults_; }
    std::map<std::string, std::uint64_t> mixSignatures() const;
    std::map<int, std::vector<float>> hostedFeedFrames() const;
    std::map<Uuid, std::vector<float>> bridgeOutputs() const;
    std::set<Uuid> bridgeActiveChannels() const;

    // Moves the storage of a listener mix of the last tick into `frame`
    // (exactly 960 samples long), so the mix leaves the tick without a copy,
    // and takes `frame`'s old storage for the ticks to come. `mix.samples`
    // then points into `frame`: its new owner keeps it unchanged until this
    // tick's results are dropped (the next prepare() or beginTickInput()).
    // False, and nothing moved, when `frame` is of another length or the
    // mix's storage was handed over already.
    bool handOverListenerFrame(const ListenerMix& mix, std::vector<float>& frame);

private:
    using Bits = routingbits::Bits;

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
        // The keys of the two buses in the bus cache (see busKey()).
        std::uint64_t priorityBusKey;
        std::uint64_t normalBusKey;
    };

    void clearResults();
    void reserveTickStorage();
    // Writes a channel's ifbActive, ifbCapture or bridgeActive, counting a
    // change in the state's activityRevision (the talker map reads them).
    void setActivityFlag(bool& flag, bool value);

    // the steps of one tick, in order
    void tickTalkersAndTails();
    void tickProgramsAndFeeds();
    void tickCleanFrames();
    void tickBridgeInputs();
    void tickTestTones();
    void tickIFBDucking();
    void tickPrivateListeners();
    void tickListener(int slot);
    void tickBridgeOutputs();

    // The user's frame this tick: 960 samples (zeros for a silent frame).
    static const float* frameOf(const RoutingState::User& user);
    float gainFor(const RoutingState::User& user, int channel) const;
    std::uint64_t setKey(const RoutingState::User& user) const;
    // setKey() of the user in `slot`, computed again only after an update of
    // the user's derived tables or of the channel table, or on a tick whose
    // channels with talkers differ from the last one's.
    std::uint64_t keptSetKey(int slot, const RoutingState::User& user);
    const VoiceSets& voiceSets(const RoutingState::User& user, std::uint64_t key);
    // The voices from `begin` on, folded into the key of their bus sum.
    std::uint64_t busKey(std::uint32_t begin, std::uint32_t count) const;
    // The sum of those voices, cached under `key`.
    const float* busSum(std::uint32_t begin, std::uint32_t count, std::uint64_t key);
    const float* rampFrame(float from, float to, float& constant);
    std::uint64_t foldVoices(std::uint64_t h, std::uint32_t begin, std::uint32_t count, std::uint64_t tag,
                             int excluding) const;

    RoutingState* state_;

    Bits present_;      // channels with a talker heard this tick
    Bits lastPresent_;  // present_ of the tick before
    // Per user slot: its set key, the epoch it was computed in and the
    // user's derivedRevision it was computed from. The epoch moves with
    // every new channel table and every change of present_.
    std::vector<std::uint64_t> setKeys_;
    std::vector<std::uint64_t> setKeyEpochs_;
    std::vector<std::uint64_t> setKeyRevisions_;
    std::uint64_t setKeyEpoch_ = 1;
    // The channel table the set keys were made from.
    std::uint64_t keyedLayout_ = 0;
    Bits ifbRamps_;      // IFB channels with a program frame this tick
    Bits openBridges_;   // bridge inputs that pass this tick
    Bits toneChannels_;  // channels with a test tone this tick
    std::vector<Voice> voices_;
    std::vector<VoiceSets> voiceSets_;
    mixscratch::KeyTable<std::uint32_t> voiceSetCache_;
    mixscratch::KeyTable<const float*> busCache_;
    // A listener mix made this tick: its frame's number and samples.
    struct CachedMix {
        std::uint32_t frame = 0;
        const float* samples = nullptr;
    };
    mixscratch::KeyTable<CachedMix> mixCache_;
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
    std::uint64_t reservedLayout_ = 0;
};

}  // namespace rudodivo
