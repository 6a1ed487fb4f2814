#pragma once

// The engine's live routing state and its 20 ms mix, in three parts over one
// shared RoutingState:
//   RoutingControl   the routing updates and the tables derived from them;
//   RoutingTick      the mix of one tick and its results;
//   RoutingInspector read-only views for tests (routing_inspector.h).
// The matrix puts the first two behind one interface and keeps them in step:
// after every update the tick's storage is sized for the users and channels
// there are, and the last tick's result lists are dropped.
//
// For every logged-in operator the state holds its active group, talk and
// listen keys (one bit per console slot), per-slot listen trims, echo back,
// private talk and private-duck depth; for every channel its IFB duck gain,
// bridge input gate and test tone. Each tick builds every listener's
// mix-minus (see RoutingTick), bridge output frames, hosted program-feed
// frames and a 64-bit signature per listener: within one tick, listeners with
// equal signatures received the very same mix, so it can be encoded once.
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
#include "mix/routing_control.h"
#include "mix/routing_snapshot.h"
#include "mix/routing_state.h"
#include "mix/routing_tick.h"

namespace rudodivo {

class RoutingMatrix {
public:
    static constexpr int frameSamples = RoutingState::frameSamples;
    static constexpr std::uint16_t allSlotsMask = RoutingState::allSlotsMask;
    static constexpr float defaultPrivateDuckDB = RoutingState::defaultPrivateDuckDB;
    static inline const std::string& bridgeActivityMarker = RoutingControl::bridgeActivityMarker;
    static inline const std::string& ifbActivityMarker = RoutingControl::ifbActivityMarker;
    static float bridgeRXActivityFloor() { return RoutingTick::bridgeRXActivityFloor(); }
    static float rampedGain(float from, float toward, const DSPConstants::DuckCurve& curve, float frameMilliseconds)
    {
        return RoutingTick::rampedGain(from, toward, curve, frameMilliseconds);
    }

    using ListenerMix = RoutingTick::ListenerMix;
    using HostedFeedFrame = RoutingTick::HostedFeedFrame;
    using BridgeOutputFrame = RoutingTick::BridgeOutputFrame;
    using FrameMap = std::unordered_map<std::string, std::vector<float>>;
    using ChannelFrameMap = std::unordered_map<Uuid, std::vector<float>>;

    RoutingMatrix(RoutingSnapshot snapshot, bool hostedSourcesExclusive);
    RoutingMatrix(RoutingMatrix&&) noexcept;
    RoutingMatrix& operator=(RoutingMatrix&&) noexcept;
    RoutingMatrix(const RoutingMatrix&) = delete;
    RoutingMatrix& operator=(const RoutingMatrix&) = delete;
    ~RoutingMatrix();

    // --- routing updates (between ticks; see RoutingControl) ---
    void apply(const RoutingSnapshot& snapshot) { updated(&RoutingControl::apply, snapshot); }
    void userJoined(const std::string& user) { updated(&RoutingControl::userJoined, user); }
    void userLeft(const std::string& user) { updated(&RoutingControl::userLeft, user); }
    void setActiveGroup(const std::string& user, const Uuid& groupID)
    {
        updated(&RoutingControl::setActiveGroup, user, groupID);
    }
    void setTalkSlots(const std::string& user, std::uint16_t mask)
    {
        updated(&RoutingControl::setTalkSlots, user, mask);
    }
    void setListenSlots(const std::string& user, std::uint16_t mask)
    {
        updated(&RoutingControl::setListenSlots, user, mask);
    }
    void setSlotTrims(const std::string& user, const std::vector<std::int8_t>& halfDB)
    {
        updated(&RoutingControl::setSlotTrims, user, halfDB);
    }
    void setSlotVolumes(const std::string& user, const std::vector<std::uint8_t>& attenuationsHalfDB)
    {
        updated(&RoutingControl::setSlotVolumes, user, attenuationsHalfDB);
    }
    void setEchoBack(const std::string& user, bool enabled) { updated(&RoutingControl::setEchoBack, user, enabled); }
    void setPrivateTalk(const std::string& user, const std::optional<std::string>& target)
    {
        updated(&RoutingControl::setPrivateTalk, user, target);
    }
    void setPrivateDuck(const std::string& user, int depthDB)
    {
        updated(&RoutingControl::setPrivateDuck, user, depthDB);
    }
    void unlatchAll() { updated(&RoutingControl::unlatchAll); }
    void setTestTone(const Uuid& channel, bool on) { updated(&RoutingControl::setTestTone, channel, on); }
    // Every derived table built again from scratch (see RoutingControl).
    void rebuildAllDerived() { updated(&RoutingControl::rebuildAllDerived); }

    std::optional<Uuid> activeGroup(const std::string& user) const { return control_.activeGroup(user); }
    std::optional<std::string> privateTalkTarget(const std::string& user) const
    {
        return control_.privateTalkTarget(user);
    }
    bool isTalking(const std::string& user) const { return control_.isTalking(user); }
    // Per channel, the operators heard this tick plus the bridge and IFB
    // pseudo-talkers; channels without anyone are left out.
    std::map<Uuid, std::set<std::string>> activeChannelTalkers() const { return control_.activeChannelTalkers(); }
    // Moves whenever activeChannelTalkers() may have changed (see RoutingControl).
    std::uint64_t activeChannelsRevision() const { return control_.activeChannelsRevision(); }
    // Whether the update would change nothing (see RoutingControl).
    bool holdsTalkSlots(const std::string& user, std::uint16_t mask) const
    {
        return control_.holdsTalkSlots(user, mask);
    }
    bool holdsListenSlots(const std::string& user, std::uint16_t mask) const
    {
        return control_.holdsListenSlots(user, mask);
    }
    bool holdsSlotTrims(const std::string& user, const std::vector<std::int8_t>& halfDB) const
    {
        return control_.holdsSlotTrims(user, halfDB);
    }

    // --- the tick (see RoutingTick) ---
    // The slot of a user name, created (with its tables) on first use; not on
    // the tick path.
    int userSlot(const std::string& user);
    std::optional<int> findUserSlot(std::string_view user) const { return state_->findUserSlot(user); }
    // The name of a slot handed out by userSlot() or listenerMixes().
    const std::string& userName(int userSlot) const;
    void beginTickInput() { tick_.beginTickInput(); }
    // The sender's frame of this tick, to be filled with 960 samples.
    float* senderFrame(int userSlot) { return tick_.senderFrame(userSlot); }
    // In place of senderFrame(): the sender's frame of this tick is silence.
    void setSilentFrame(int userSlot) { tick_.setSilentFrame(userSlot); }
    // The sender's drained audio carries the talk key.
    void setKeyed(int userSlot) { tick_.setKeyed(userSlot); }
    // Captured frames of this tick; copied (at most 960 samples). False when
    // the channel is unknown to the routing.
    bool setIFBFrame(const Uuid& channel, std::span<const float> samples)
    {
        return tick_.setIFBFrame(channel, samples);
    }
    bool setBridgeFrame(const Uuid& channel, std::span<const float> samples)
    {
        return tick_.setBridgeFrame(channel, samples);
    }
    void mixTick() { tick_.mixTick(); }

    // The same tick with map arguments and copied results. `keyed` absent:
    // every sender in `frames` counts as keyed.
    std::map<std::string, std::vector<float>> mixTick(const FrameMap& frames,
                                                      const std::optional<std::unordered_set<std::string>>& keyed,
                                                      const ChannelFrameMap& ifbFrames,
                                                      const ChannelFrameMap& bridgeFrames);

    // --- results of the last tick ---
    std::span<const ListenerMix> listenerMixes() const { return tick_.listenerMixes(); }
    std::span<const HostedFeedFrame> hostedFeedFrameList() const { return tick_.hostedFeedFrameList(); }
    std::span<const BridgeOutputFrame> bridgeOutputFrames() const { return tick_.bridgeOutputFrames(); }
    std::map<std::string, std::uint64_t> mixSignatures() const { return tick_.mixSignatures(); }
    std::map<int, std::vector<float>> hostedFeedFrames() const { return tick_.hostedFeedFrames(); }
    std::map<Uuid, std::vector<float>> bridgeOutputs() const { return tick_.bridgeOutputs(); }
    std::set<Uuid> bridgeActiveChannels() const { return tick_.bridgeActiveChannels(); }
    // Moves a listener mix's storage into `frame` (see RoutingTick).
    bool handOverListenerFrame(const ListenerMix& mix, std::vector<float>& frame)
    {
        return tick_.handOverListenerFrame(mix, frame);
    }

    const RoutingSnapshot& snapshot() const { return state_->snapshot; }
    bool hostedSourcesExclusive() const { return state_->hostedSourcesExclusive; }

private:
    friend class RoutingInspector;

    // Runs one update, then brings the tick in step with it.
    template <class... Params, class... Args>
    void updated(void (RoutingControl::*update)(Params...), Args&&... args)
    {
        (control_.*update)(std::forward<Args>(args)...);
        tick_.prepare();
    }

    // On the heap, so that the parts' pointers to it survive a move.
    std::unique_ptr<RoutingState> state_;
    RoutingControl control_;
    RoutingTick tick_;
};

}  // namespace rudodivo
