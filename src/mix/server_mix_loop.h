#pragma once

// The engine's mixing state between the sessions and the routing matrix: one
// SenderStream per logged-in user, the routing snapshot and the RoutingMatrix
// built from it. Every 20 ms tick drains one frame from every sender (its
// talk key read first, so it describes the frames passed up to the previous
// tick), hands the frames to the matrix and returns one mix-minus per
// listener.
//
// Threads, with changes posted to the tick (the default). The tick and the
// "tick thread" accessors run on the real-time tick thread only. Every
// change (attach, detach, routing, keys, groups, trims, private talk,
// tones) may be called from any thread: it is posted, and the next tick
// applies all posted changes, in order, before it drains the senders. The
// tick never waits for a lock: it only tries the short lock of the posted
// list and, when a poster holds it, applies the changes one tick later.
// Objects a change drops (a detached stream, the change itself) are handed
// back and freed by the next poster, not on the tick thread. The
// "published" queries may be called from any thread; they answer from a
// view the tick refreshes after the changes it applied.
//
// Threads, with changes guarded by the owner's lock: the owner holds one
// lock of its own around every change, the tick and every tick-thread
// accessor. A change is then applied at once, on the caller's thread (which
// also frees what it drops), and the view follows at once; nothing is
// posted.
//
// Auto-grant mode (the loop made without a snapshot): one channel and one
// group, made up at creation; every attached user may talk and listen on that
// channel and starts in that group; routing snapshots are ignored.
//
// Allocation: once warmed up, a tick without posted changes neither
// allocates nor frees memory. Frames are 960 samples of 48 kHz audio.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "mix/mix_loop_metrics.h"
#include "mix/routing_matrix.h"
#include "mix/routing_snapshot.h"
#include "mix/sender_stream.h"

namespace rudodivo {

class ServerMixLoop {
public:
    static constexpr int frameSamples = RoutingMatrix::frameSamples;
    // setTalk(enabled) talks on the first console slot only.
    static constexpr std::uint16_t firstSlotMask = 0x001;
    // setListen(enabled) listens on all ten console slots.
    static constexpr std::uint16_t allSlotsMask = RoutingMatrix::allSlotsMask;

    using ListenerMix = RoutingMatrix::ListenerMix;
    using HostedFeedFrame = RoutingMatrix::HostedFeedFrame;
    using BridgeOutputFrame = RoutingMatrix::BridgeOutputFrame;
    using ChannelFrameMap = RoutingMatrix::ChannelFrameMap;

    // A captured frame of one channel for this tick (at most 960 samples are used).
    struct ChannelFrame {
        Uuid channel;
        std::span<const float> samples;
    };
    // A channel and its 0-based device channel.
    struct ChannelInput {
        Uuid channel;
        int deviceChannel = 0;
        friend bool operator==(const ChannelInput&, const ChannelInput&) = default;
    };

    // Who keeps changes and the tick apart (see Threads above).
    enum class ChangeGuard {
        postedToTheTick,
        ownersLock,
    };

    // Auto-grant mode with a new random channel and group.
    explicit ServerMixLoop(ChangeGuard guard = ChangeGuard::postedToTheTick);
    // Runs on `routing`; not in auto-grant mode.
    ServerMixLoop(RoutingSnapshot routing, bool hostedSourcesExclusive,
                  ChangeGuard guard = ChangeGuard::postedToTheTick);
    ~ServerMixLoop();

    ServerMixLoop(const ServerMixLoop&) = delete;
    ServerMixLoop& operator=(const ServerMixLoop&) = delete;

    bool autoGrant() const { return autoGrant_; }
    const Uuid& autoChannel() const { return autoChannel_; }
    const Uuid& autoGroup() const { return autoGroup_; }

    // --- changes: any thread, applied at the start of the next tick (at
    // once under the owner's lock) ---------------------------------------
    // A new routing snapshot (ignored in auto-grant mode).
    void apply(RoutingSnapshot routing);
    // The user's stream, replacing an earlier one of that user; its
    // concealment total starts again at 0.
    void attach(std::string user, std::shared_ptr<SenderStream> stream);
    void detach(std::string user);
    // Talk on the first slot, or on none.
    void setTalk(std::string user, bool enabled);
    // Listen on all ten slots, or on none.
    void setListen(std::string user, bool enabled);
    void setTalkSlots(std::string user, std::uint16_t mask);
    void setListenSlots(std::string user, std::uint16_t mask);
    // One trim per slot in half decibels; an unchanged list changes nothing.
    void setSlotTrims(std::string user, std::vector<std::int8_t> halfDB);
    // The group at `index` of the snapshot's group order; an index outside
    // it is ignored.
    void setGroup(std::string user, int index);
    void setEchoBack(std::string user, bool enabled);
    // Private talk to an attached user other than oneself, or none.
    void setPrivateTalk(std::string user, std::optional<std::string> target);
    // Depth in dB of the duck under private talk; 0 or less: no duck.
    void setPrivateDuck(std::string user, int depthDB);
    void unlatchAll();
    void setTestTone(Uuid channel, bool on);

    // --- published: any thread ---------------------------------------------
    // Ticks run and concealment totals; the set of users is that of the last
    // tick that applied changes, the totals are current but for the reads
    // of parked senders, counted at least every parkedCountsTicks ticks.
    MixLoopMetrics metricsSnapshot() const;
    // The user's active group and private-talk target, as of the last tick
    // that applied changes.
    std::optional<Uuid> activeGroup(const std::string& user) const;
    std::optional<std::string> privateTalkTarget(const std::string& user) const;
    std::map<std::string, Uuid> activeGroups() const;

    // --- tick thread --------------------------------------------------------
    // Applies the posted changes (when their lock is free), drains every
    // sender, mixes and returns one mix per listener: valid until the next
    // tick or applied change.
    std::span<const ListenerMix> tick(std::span<const ChannelFrame> ifbFrames,
                                      std::span<const ChannelFrame> bridgeFrames);
    // The same with maps, returning copies keyed by listener (allocates; for
    // tests and tools).
    std::map<std::string, std::vector<float>> tick(const ChannelFrameMap& ifbFrames,
                                                   const ChannelFrameMap& bridgeFrames);
    // Applies the posted changes now; the tick does this itself. (Nothing
    // is posted under the owner's lock.)
    void applyPostedChanges();
    // While the tick reads one sender, the sender this many places on is
    // hinted toward the cache, so the misses on the senders' scattered state
    // overlap. For benchmarks and tuning: 0 gives no hints at all.
    static constexpr std::size_t defaultStreamPrefetchAhead = 4;
    void setStreamPrefetchAhead(std::size_t senders) { streamPrefetchAhead_ = senders; }
    // Senders whose streams park while they are silent (see SenderStream)
    // are left unread until their writer wakes them: most of a full
    // server's senders are not talking, and reading one is a walk through
    // its scattered state. Their skipped reads are accounted for in the
    // concealment totals at least every parkedCountsTicks ticks (1 s), in
    // metricsOnTickThread at once. On by default; off reads every sender
    // every tick, for comparisons (posted like the changes above: any
    // thread).
    static constexpr std::int64_t parkedCountsTicks = 50;
    void setParkSilentSenders(bool on);
    std::size_t parkedSenderCount() const;
    // Moves the storage of one of the tick's mixes into `frame`, 960 samples
    // long, and keeps `frame`'s for later ticks; the mix's samples then live
    // in `frame`, unchanged until the next tick (see RoutingTick).
    bool handOverListenerFrame(const ListenerMix& mix, std::vector<float>& frame)
    {
        return matrix_.handOverListenerFrame(mix, frame);
    }

    const std::string& userName(int userSlot) const { return matrix_.userName(userSlot); }
    const RoutingSnapshot& snapshot() const { return matrix_.snapshot(); }
    const RoutingMatrix& matrix() const { return matrix_; }
    bool isTalking(const std::string& user) const { return matrix_.isTalking(user); }
    std::map<Uuid, std::set<std::string>> activeChannelTalkers() const { return matrix_.activeChannelTalkers(); }
    // Moves whenever activeChannelTalkers() may have changed.
    std::uint64_t activeChannelsRevision() const { return matrix_.activeChannelsRevision(); }
    // Whether posting that change would alter nothing: no change waits and
    // the matrix holds it already. For an owner that applies the posted
    // changes itself and keeps the tick out meanwhile, so that a state a
    // console sends again need not be posted.
    bool holdsTalkSlots(const std::string& user, std::uint16_t mask) const
    {
        return !changesPending() && matrix_.holdsTalkSlots(user, mask);
    }
    bool holdsListenSlots(const std::string& user, std::uint16_t mask) const
    {
        return !changesPending() && matrix_.holdsListenSlots(user, mask);
    }
    bool holdsSlotTrims(const std::string& user, const std::vector<std::int8_t>& halfDB) const
    {
        return !changesPending() && matrix_.holdsSlotTrims(user, halfDB);
    }
    // Senders found keyed at the last tick.
    int benchKeyedCount() const { return benchKeyedCount_; }
    std::span<const BridgeOutputFrame> bridgeOutputFrames() const { return matrix_.bridgeOutputFrames(); }
    std::span<const HostedFeedFrame> hostedFeedFrameList() const { return matrix_.hostedFeedFrameList(); }
    std::map<std::string, std::uint64_t> mixSignatures() const { return matrix_.mixSignatures(); }
    std::map<Uuid, std::vector<float>> bridgeOutputs() const { return matrix_.bridgeOutputs(); }
    std::map<int, std::vector<float>> hostedFeedFrames() const { return matrix_.hostedFeedFrames(); }
    // From the active snapshot: IFB device inputs, bridge device inputs and
    // bridge device outputs.
    std::span<const ChannelInput> ifbInputs() const { return ifbInputs_; }
    std::span<const ChannelInput> bridgeInputs() const { return bridgeInputs_; }
    std::map<Uuid, int> bridgeOutputChannels() const;
    std::size_t attachedCount() const { return streams_.size(); }
    // The metrics of the users attached now, without the published view's
    // lock (for the tick's own diagnostics; allocates).
    MixLoopMetrics metricsOnTickThread() const;

private:
    using Change = std::function<void(ServerMixLoop&)>;

    struct Attached {
        std::string user;
        std::shared_ptr<SenderStream> stream;
        int slot = 0;
        // Shared with the published view; written by the tick only.
        std::shared_ptr<std::atomic<std::int64_t>> concealedSamples;
        // The same total, kept here so that the tick only stores the shared one.
        std::int64_t concealedTotal = 0;
        // The flag the parked stream's writer raises (see SenderStream), and
        // the reads skipped since the stream last counted them.
        std::atomic<std::uint8_t>* wake = nullptr;
        bool parked = false;
        std::int64_t skippedReads = 0;
    };

    struct View {
        std::map<std::string, Uuid> activeGroups;
        std::map<std::string, std::string> privateTalk;
        std::map<std::string, std::shared_ptr<std::atomic<std::int64_t>>> concealed;
    };

    // `affectsView`: the change may alter what the published view holds
    // (attached users, active groups, private talk); the tick publishes the
    // view again only after such changes, not after every key press.
    void post(Change change, bool affectsView = true);
    // A change that alters at most the view's entries of `viewUser` and of
    // those who talk privately to it: under the owner's lock only those are
    // published again (a full view is thousands of entries, and consoles
    // sign in one at a time); posted to the tick, the whole view is.
    void postForUser(const std::string& viewUser, Change change);
    // Some posted change has not been applied yet.
    bool changesPending() const;
    // With postLock_ held, on the tick thread.
    void handBackRunChanges();
    // The changes, run on the tick thread.
    void attachNow(const std::string& user, std::shared_ptr<SenderStream>& stream);
    void detachNow(const std::string& user, std::shared_ptr<SenderStream>& retired);
    void applyNow(const RoutingSnapshot& routing);
    void setGroupNow(const std::string& user, int index);
    void grantAuto(const std::string& user);
    void revokeAuto(const std::string& user);
    void snapshotChanged();
    void publishView();
    // The view's entries of `user` and of those who talk privately to it,
    // from the matrix; the owner's lock held.
    void publishViewOf(const std::string& user);
    void refreshViewEntries(const std::string& user);
    // Hints the first lines of the sender's stream and its concealment
    // counter: the stream's key flags and all the reader state its read
    // touches (EnginePlayoutStream keeps them in its first six lines, its
    // key flags' line and its playout's first five, with the writer's state
    // behind them).
    static void hintSender(const Attached& a);
    // One sender's part of the tick: its key and frame, or its parked turn.
    void readSender(Attached& a, int& keyed);
    // Hands a parked sender's skipped reads to its stream and its total.
    void settleSkippedReads(Attached& a);
    void settleAllSkippedReads();
    void unparkSender(Attached& a);
    std::atomic<std::uint8_t>* takeWakeFlag();
    static constexpr std::size_t cacheLineBytes = 64;
    static constexpr std::size_t hintedStreamLines = 6;
    Attached* findAttached(const std::string& user);

    const ChangeGuard guard_;
    bool autoGrant_;
    Uuid autoChannel_;
    Uuid autoGroup_;
    RoutingSnapshot configured_;  // tick thread
    RoutingMatrix matrix_;        // tick thread
    std::vector<Attached> streams_;
    std::vector<ChannelInput> ifbInputs_;
    std::vector<ChannelInput> bridgeInputs_;
    int benchKeyedCount_ = 0;
    std::size_t streamPrefetchAhead_ = defaultStreamPrefetchAhead;
    bool parkSilentSenders_ = true;
    // Wake flags, side by side so that the tick's look at the parked senders
    // stays within a few cache lines (a deque never moves its elements); the
    // flags of detached senders are handed out again.
    std::deque<std::atomic<std::uint8_t>> wakeFlags_;
    std::vector<std::atomic<std::uint8_t>*> spareWakeFlags_;
    std::atomic<std::int64_t> ticks_{0};

    // Posted changes: posters append under postLock_; the tick swaps them out
    // with a try-lock and hands them back in spent_ once run.
    mutable std::mutex postLock_;
    std::vector<Change> posted_;     // (postLock_)
    bool postedAffectView_ = false;  // (postLock_) some of posted_ may alter the view
    std::vector<Change> spent_;      // (postLock_) run, freed by the next poster
    std::vector<Change> applying_;   // tick thread
    std::vector<Change> run_;        // tick thread: run, not yet handed back

    mutable std::mutex viewLock_;
    View view_;               // (viewLock_)
    bool viewStale_ = false;  // tick thread
};

}  // namespace rudodivo
