/*
 * Drives one frame of mixing per call to tick(): posted changes are applied first, then each
 * attached sender is read into the routing matrix, the IFB and bridge frames are added, and the
 * matrix mixes. Setters wrap their work in a closure; under ChangeGuard::ownersLock it runs at
 * once in the caller, otherwise it waits in a list that the tick empties. The tick only tries the
 * two locks it shares with other threads, so a busy poster or reader delays a change or a view by
 * a tick instead of stalling the audio. Readers on other threads see a published copy of the view,
 * not the matrix.
 */
#include "mix/server_mix_loop.h"

#include <algorithm>
#include <utility>

#include "base/cache_prefetch.h"
#include "mix/dsp_constants.h"

namespace rudodivo {

namespace {

// The auto-grant snapshot: one normal channel, one group of ten slots with
// that channel in the first, nothing else.
RoutingSnapshot autoSnapshot(const Uuid& channel, const Uuid& group)
{
    RoutingSnapshot snapshot;
    snapshot.channelModes[channel] = ChannelMode::normal;
    // All ten slots exist from the start, nine of them empty, so the one channel always answers to
    // slot index 0.
    std::vector<std::optional<Uuid>> slots(10);
    slots[0] = channel;
    snapshot.groupSlots[group] = std::move(slots);
    snapshot.groupOrder = {group};
    return snapshot;
}

}  // namespace

ServerMixLoop::ServerMixLoop(ChangeGuard guard)
    : guard_(guard),
      autoGrant_(true),
      autoChannel_(Uuid::random()),
      autoGroup_(Uuid::random()),
      configured_(autoSnapshot(autoChannel_, autoGroup_)),
      matrix_(configured_, false)
{
    snapshotChanged();
}

ServerMixLoop::ServerMixLoop(RoutingSnapshot routing, bool hostedSourcesExclusive, ChangeGuard guard)
    : guard_(guard),
      autoGrant_(false),
      autoChannel_(Uuid::random()),
      autoGroup_(Uuid::random()),
      configured_(std::move(routing)),
      matrix_(configured_, hostedSourcesExclusive)
{
    snapshotChanged();
}

ServerMixLoop::~ServerMixLoop()
{
    // Streams may outlive the loop: they no longer point at its flags. (A
    // writer still in a write could yet raise one: the owner stops the
    // writers before the loop goes.)
    for (Attached& a : streams_) {
        unparkSender(a);
    }
}

// --- posting -------------------------------------------------------------

void ServerMixLoop::post(Change change, bool affectsView)
{
    if (guard_ == ChangeGuard::ownersLock) {
        // The owner's lock keeps the tick out: the change runs now, and the
        // change and what it dropped are freed here, off the tick.
        change(*this);
        // If a reader holds the view lock, publishView() gives up and viewStale_ stays set, so the
        // next tick publishes instead.
        viewStale_ = viewStale_ || affectsView;
        publishView();
        return;
    }
    // Declared outside the locked block on purpose: the old closures are destroyed when the
    // function returns, after postLock_ is released, so freeing a stream never keeps the tick from
    // the lock.
    std::vector<Change> spent;
    {
        std::lock_guard guard(postLock_);
        posted_.push_back(std::move(change));
        postedAffectView_ = postedAffectView_ || affectsView;
        spent.swap(spent_);
    }
    // What the tick ran (and what those changes dropped) is freed here.
}

void ServerMixLoop::postForUser(const std::string& viewUser, Change change)
{
    // Only under the owner's lock can the change run here and the view be patched for one user.
    // Elsewhere the change has to go through post().
    if (guard_ != ChangeGuard::ownersLock || autoGrant_) {
        // In auto-grant mode a join or leave applies a new snapshot.
        post(std::move(change));
        return;
    }
    change(*this);
    publishViewOf(viewUser);
}

bool ServerMixLoop::changesPending() const
{
    // False means that nothing is waiting, not that everything has taken effect: the tick empties
    // posted_ before it runs the changes. Under the owner's lock nothing is ever queued, so the
    // answer is always false.
    std::lock_guard guard(postLock_);
    return !posted_.empty();
}

void ServerMixLoop::applyPostedChanges()
{
    bool affectsView = false;
    {
        std::unique_lock lock(postLock_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;  // a poster is busy: the next tick picks the changes up
        }
        // Done before the check for new changes, so that closures left over from an earlier tick
        // are handed back even when nothing new was posted.
        handBackRunChanges();
        if (posted_.empty()) {
            return;
        }
        // applying_ is empty here, so the swap leaves posted_ empty too. The changes then run
        // without the lock, in the order they were posted, while new ones may already queue up for
        // the next tick.
        applying_.swap(posted_);
        affectsView = std::exchange(postedAffectView_, false);
    }
    for (Change& change : applying_) {
        change(*this);
    }
    // The closures are moved on rather than destroyed, because clearing them here would free their
    // captures on the tick thread.
    for (Change& change : applying_) {
        run_.push_back(std::move(change));
    }
    applying_.clear();
    {
        std::unique_lock lock(postLock_, std::try_to_lock);
        if (lock.owns_lock()) {
            handBackRunChanges();
        }
    }
    viewStale_ = viewStale_ || affectsView;
    publishView();
}

void ServerMixLoop::handBackRunChanges()
{
    // The changes keep what they dropped (a detached stream) in their
    // captures; the next poster frees them with the list.
    if (!run_.empty() && spent_.empty()) {
        spent_.swap(run_);
    }
}

void ServerMixLoop::apply(RoutingSnapshot routing)
{
    post([routing = std::move(routing)](ServerMixLoop& loop) { loop.applyNow(routing); });
}

void ServerMixLoop::attach(std::string user, std::shared_ptr<SenderStream> stream)
{
    // The name is copied first because the closure takes `user` by move, while postForUser() still
    // needs it after the change has run.
    const std::string viewUser = user;
    postForUser(viewUser, [user = std::move(user), stream = std::move(stream)](ServerMixLoop& loop) mutable {
        loop.attachNow(user, stream);
    });
}

void ServerMixLoop::detach(std::string user)
{
    const std::string viewUser = user;
    // `retired` starts empty and is filled by detachNow(). It lives in the closure, so the
    // stream's reference lasts as long as the closure does; this is why the lambda is mutable.
    postForUser(viewUser, [user = std::move(user), retired = std::shared_ptr<SenderStream>()](
                              ServerMixLoop& loop) mutable { loop.detachNow(user, retired); });
}

void ServerMixLoop::setTalk(std::string user, bool enabled)
{
    setTalkSlots(std::move(user), enabled ? firstSlotMask : 0);
}

void ServerMixLoop::setListen(std::string user, bool enabled)
{
    setListenSlots(std::move(user), enabled ? allSlotsMask : 0);
}

void ServerMixLoop::setTalkSlots(std::string user, std::uint16_t mask)
{
    // The false says that the view stays valid: it holds active groups, private talk targets and
    // concealment counters, none of which depends on slot masks. The other setters that pass false
    // rely on the same.
    post([user = std::move(user), mask](ServerMixLoop& loop) { loop.matrix_.setTalkSlots(user, mask); }, false);
}

void ServerMixLoop::setListenSlots(std::string user, std::uint16_t mask)
{
    post([user = std::move(user), mask](ServerMixLoop& loop) { loop.matrix_.setListenSlots(user, mask); }, false);
}

void ServerMixLoop::setSlotTrims(std::string user, std::vector<std::int8_t> halfDB)
{
    post([user = std::move(user),
          halfDB = std::move(halfDB)](ServerMixLoop& loop) { loop.matrix_.setSlotTrims(user, halfDB); },
         false);
}

void ServerMixLoop::setGroup(std::string user, int index)
{
    const std::string viewUser = user;
    postForUser(viewUser, [user = std::move(user), index](ServerMixLoop& loop) { loop.setGroupNow(user, index); });
}

void ServerMixLoop::setEchoBack(std::string user, bool enabled)
{
    post([user = std::move(user), enabled](ServerMixLoop& loop) { loop.matrix_.setEchoBack(user, enabled); }, false);
}

void ServerMixLoop::setPrivateTalk(std::string user, std::optional<std::string> target)
{
    const std::string viewUser = user;
    postForUser(viewUser, [user = std::move(user), target = std::move(target)](ServerMixLoop& loop) {
        loop.matrix_.setPrivateTalk(user, target);
    });
}

void ServerMixLoop::setPrivateDuck(std::string user, int depthDB)
{
    post([user = std::move(user), depthDB](ServerMixLoop& loop) { loop.matrix_.setPrivateDuck(user, depthDB); }, false);
}

void ServerMixLoop::unlatchAll()
{
    post([](ServerMixLoop& loop) { loop.matrix_.unlatchAll(); });
}

void ServerMixLoop::setTestTone(Uuid channel, bool on)
{
    post([channel, on](ServerMixLoop& loop) { loop.matrix_.setTestTone(channel, on); }, false);
}

// --- the changes, on the tick thread ----------------------------------------

ServerMixLoop::Attached* ServerMixLoop::findAttached(const std::string& user)
{
    // The pointer returned to callers lasts only until streams_ next gains or loses an element.
    const auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Attached& a) { return a.user == user; });
    return it == streams_.end() ? nullptr : &*it;
}

void ServerMixLoop::attachNow(const std::string& user, std::shared_ptr<SenderStream>& stream)
{
    // A new counter is made instead of zeroing the old one, because the published view shares
    // ownership of the old one. Its readers keep seeing the old total until the view is refreshed.
    auto concealed = std::make_shared<std::atomic<std::int64_t>>(0);
    if (Attached* existing = findAttached(user)) {
        // Must come before the swap: the skipped reads belong to the old stream, and that stream
        // must let go of the wake flag, which the entry keeps for the new one. The matrix slot is
        // kept as well.
        unparkSender(*existing);
        // The older stream is kept in the change, to be freed off this thread.
        std::swap(existing->stream, stream);
        existing->concealedSamples = std::move(concealed);
        existing->concealedTotal = 0;
    } else {
        Attached fresh{user, std::move(stream), matrix_.userSlot(user), std::move(concealed), 0};
        fresh.wake = takeWakeFlag();
        streams_.push_back(std::move(fresh));
    }
    if (autoGrant_) {
        grantAuto(user);
    }
    // After the auto grants, so that the start-up group is found.
    matrix_.userJoined(user);
}

void ServerMixLoop::detachNow(const std::string& user, std::shared_ptr<SenderStream>& retired)
{
    const auto it = std::find_if(streams_.begin(), streams_.end(), [&](const Attached& a) { return a.user == user; });
    if (it != streams_.end()) {
        // Unparking first makes sure that the old stream no longer raises the flag once it is on
        // the spare list, where the next sender to attach may take it.
        unparkSender(*it);
        spareWakeFlags_.push_back(it->wake);
        retired = std::move(it->stream);
        streams_.erase(it);
    }
    matrix_.userLeft(user);
    if (autoGrant_) {
        revokeAuto(user);
    }
}

void ServerMixLoop::grantAuto(const std::string& user)
{
    configured_.talkAllowed[user] = {autoChannel_};
    configured_.listenAllowed[user] = {autoChannel_};
    configured_.groupsAllowed[user] = {autoGroup_};
    configured_.startupGroup[user] = autoGroup_;
    // No snapshotChanged() is needed here or in revokeAuto(): only permissions and start-up groups
    // change, while the input lists depend on the snapshot's IFB and bridge entries alone.
    matrix_.apply(configured_);
}

void ServerMixLoop::revokeAuto(const std::string& user)
{
    configured_.talkAllowed.erase(user);
    configured_.listenAllowed.erase(user);
    configured_.groupsAllowed.erase(user);
    configured_.startupGroup.erase(user);
    matrix_.apply(configured_);
}

void ServerMixLoop::applyNow(const RoutingSnapshot& routing)
{
    // In auto-grant mode the loop maintains the snapshot itself, so one posted from outside is
    // ignored.
    if (autoGrant_) {
        return;
    }
    configured_ = routing;
    matrix_.apply(configured_);
    snapshotChanged();
}

void ServerMixLoop::setGroupNow(const std::string& user, int index)
{
    // The index is resolved against the snapshot in force when the change runs, not when it was
    // posted. An index outside the order is ignored; with the single auto group, only 0 selects
    // anything.
    const std::vector<Uuid>& order = matrix_.snapshot().groupOrder;
    if (index < 0 || static_cast<std::size_t>(index) >= order.size()) {
        return;
    }
    matrix_.setActiveGroup(user, order[static_cast<std::size_t>(index)]);
}

void ServerMixLoop::snapshotChanged()
{
    const RoutingSnapshot& active = matrix_.snapshot();
    // Rebuilt from scratch so that channels missing from the new snapshot disappear. A bridge
    // without an input is left out here, though bridgeOutputChannels() may still list its output.
    ifbInputs_.clear();
    bridgeInputs_.clear();
    for (const auto& [channel, ifb] : active.ifb) {
        ifbInputs_.push_back({channel, ifb.inputChannel});
    }
    for (const auto& [channel, bridge] : active.bridge) {
        if (bridge.inputChannel) {
            bridgeInputs_.push_back({channel, *bridge.inputChannel});
        }
    }
}

std::map<Uuid, int> ServerMixLoop::bridgeOutputChannels() const
{
    std::map<Uuid, int> outputs;
    for (const auto& [channel, bridge] : matrix_.snapshot().bridge) {
        if (bridge.outputChannel) {
            outputs[channel] = *bridge.outputChannel;
        }
    }
    return outputs;
}

// --- published view -----------------------------------------------------------

void ServerMixLoop::publishView()
{
    if (!viewStale_) {
        return;
    }
    // Built before taking the lock, so readers wait only for the swap. `lock` is declared after
    // `fresh` and so is released first, which keeps the freeing of the old maps outside the lock
    // too.
    View fresh;
    for (const Attached& a : streams_) {
        if (auto group = matrix_.activeGroup(a.user)) {
            fresh.activeGroups[a.user] = *group;
        }
        if (auto target = matrix_.privateTalkTarget(a.user)) {
            fresh.privateTalk[a.user] = *target;
        }
        fresh.concealed.emplace(a.user, a.concealedSamples);
    }
    std::unique_lock lock(viewLock_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;  // a reader is busy: published on a later tick
    }
    std::swap(view_, fresh);
    viewStale_ = false;
    // `fresh` now holds the old view; it is freed here, on a tick with changes.
}

void ServerMixLoop::publishViewOf(const std::string& user)
{
    // A stale view may be out of date for other users as well, so patching one entry is not
    // enough. The full rebuild includes this user.
    if (viewStale_) {
        publishView();
        return;
    }
    std::lock_guard lock(viewLock_);
    refreshViewEntries(user);
    // Whoever talked to the user privately (the user may have left).
    std::vector<std::string> callers;
    // The names are collected first because refreshViewEntries() may erase from privateTalk, which
    // would invalidate the iterator of this loop.
    for (const auto& [caller, target] : view_.privateTalk) {
        if (target == user) {
            callers.push_back(caller);
        }
    }
    for (const std::string& caller : callers) {
        refreshViewEntries(caller);
    }
}

void ServerMixLoop::refreshViewEntries(const std::string& user)
{
    // The caller holds viewLock_. A user who is no longer attached gives a null pointer, and all
    // three entries are erased.
    const Attached* attached = findAttached(user);
    const std::optional<Uuid> group = attached ? matrix_.activeGroup(user) : std::nullopt;
    const std::optional<std::string> target = attached ? matrix_.privateTalkTarget(user) : std::nullopt;
    if (group) {
        view_.activeGroups.insert_or_assign(user, *group);
    } else {
        view_.activeGroups.erase(user);
    }
    if (target) {
        view_.privateTalk.insert_or_assign(user, *target);
    } else {
        view_.privateTalk.erase(user);
    }
    if (attached) {
        view_.concealed.insert_or_assign(user, attached->concealedSamples);
    } else {
        view_.concealed.erase(user);
    }
}

MixLoopMetrics ServerMixLoop::metricsSnapshot() const
{
    MixLoopMetrics metrics;
    metrics.ticks = ticks_.load(std::memory_order_relaxed);
    std::lock_guard guard(viewLock_);
    for (const auto& [user, concealed] : view_.concealed) {
        // For a parked sender this counter lags until its skipped reads are settled;
        // metricsOnTickThread() adds those reads itself.
        metrics.concealedSamples[user] = concealed->load(std::memory_order_relaxed);
    }
    return metrics;
}

MixLoopMetrics ServerMixLoop::metricsOnTickThread() const
{
    MixLoopMetrics metrics;
    metrics.ticks = ticks_.load(std::memory_order_relaxed);
    for (const Attached& a : streams_) {
        metrics.concealedSamples[a.user] = a.concealedTotal + a.skippedReads * frameSamples;
    }
    return metrics;
}

std::optional<Uuid> ServerMixLoop::activeGroup(const std::string& user) const
{
    std::lock_guard guard(viewLock_);
    const auto it = view_.activeGroups.find(user);
    return it == view_.activeGroups.end() ? std::nullopt : std::optional<Uuid>(it->second);
}

std::optional<std::string> ServerMixLoop::privateTalkTarget(const std::string& user) const
{
    std::lock_guard guard(viewLock_);
    const auto it = view_.privateTalk.find(user);
    return it == view_.privateTalk.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::map<std::string, Uuid> ServerMixLoop::activeGroups() const
{
    std::lock_guard guard(viewLock_);
    return view_.activeGroups;
}

// --- the tick -------------------------------------------------------------------

void ServerMixLoop::hintSender(const Attached& a)
{
    const auto* stream = reinterpret_cast<const char*>(a.stream.get());
    for (std::size_t line = 0; line < hintedStreamLines; ++line) {
        prefetchForRead(stream + line * cacheLineBytes);
    }
    prefetchForWrite(a.concealedSamples.get());
}

void ServerMixLoop::readSender(Attached& a, int& keyed)
{
    if (a.parked) {
        // Acquire order, so that a writer raising the flag with release order has its audio
        // visible to the read below. A woken sender is unparked and read in this same tick,
        // without losing a frame.
        if (a.wake->load(std::memory_order_acquire) == 0) {
            // What the read would have found: unkeyed silence, all concealed.
            ++a.skippedReads;
            matrix_.setSilentFrame(a.slot);
            return;
        }
        unparkSender(a);
    }
    // The key first: it describes the frames passed up to the last tick.
    const bool wasKeyed = a.stream->drainedKeyed();
    const SenderStream::Frame frame =
        a.stream->readOrFlagSilence(std::span<float>(matrix_.senderFrame(a.slot), frameSamples));
    // The stream left the slot's buffer unwritten, so the matrix must be told to take the frame as
    // zeros instead of whatever the buffer holds.
    if (frame.silent) {
        matrix_.setSilentFrame(a.slot);
    }
    // The tick is the counter's only writer: a plain store of its own
    // total, rather than a locked add or a load of the shared counter.
    a.concealedTotal += frame.concealed;
    a.concealedSamples->store(a.concealedTotal, std::memory_order_relaxed);
    if (wasKeyed) {
        matrix_.setKeyed(a.slot);
        // Only an unkeyed, silent sender may park, since the parked path above reports exactly
        // that. If the stream declines, it is asked again after its next silent read.
        ++keyed;
    } else if (frame.silent && parkSilentSenders_) {
        a.parked = a.stream->park(*a.wake);
    }
}

void ServerMixLoop::settleSkippedReads(Attached& a)
{
    if (a.skippedReads == 0) {
        return;
    }
    // Brings both the stream's own accounts and the shared counter up to date. With 960-sample
    // frames, 50 skipped reads add 48000 concealed samples; the reset to zero keeps them from
    // being counted twice.
    a.stream->countSkippedReads(a.skippedReads);
    a.concealedTotal += a.skippedReads * frameSamples;
    a.concealedSamples->store(a.concealedTotal, std::memory_order_relaxed);
    a.skippedReads = 0;
}

void ServerMixLoop::settleAllSkippedReads()
{
    for (Attached& a : streams_) {
        // Unparked senders have nothing to settle, because unparkSender() settles before it clears
        // the flag.
        if (a.parked) {
            settleSkippedReads(a);
        }
    }
}

void ServerMixLoop::unparkSender(Attached& a)
{
    if (a.parked) {
        // Settled while still parked, as countSkippedReads() is meant for a parked stream.
        settleSkippedReads(a);
        a.stream->unpark();
        a.parked = false;
    }
}

std::atomic<std::uint8_t>* ServerMixLoop::takeWakeFlag()
{
    // A parked stream holds a reference to its flag, so flags must never change address. Reusing
    // those of detached senders limits wakeFlags_ to the largest number of senders attached at
    // once.
    if (!spareWakeFlags_.empty()) {
        std::atomic<std::uint8_t>* flag = spareWakeFlags_.back();
        spareWakeFlags_.pop_back();
        return flag;
    }
    return &wakeFlags_.emplace_back(0);
}

std::size_t ServerMixLoop::parkedSenderCount() const
{
    // Walks streams_ without a lock, so it must not overlap a tick or a change.
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const Attached& a) { return a.parked; }));
}

void ServerMixLoop::setParkSilentSenders(bool on)
{
    post(
        [on](ServerMixLoop& loop) {
            loop.parkSilentSenders_ = on;
            if (!on) {
                // Parked senders would otherwise stay unread until their writers wrote again.
                for (Attached& a : loop.streams_) {
                    loop.unparkSender(a);
                }
            }
        },
        false);
}

std::span<const ServerMixLoop::ListenerMix> ServerMixLoop::tick(std::span<const ChannelFrame> ifbFrames,
                                                                std::span<const ChannelFrame> bridgeFrames)
{
    applyPostedChanges();
    // Retries a view that could not be published earlier; applyPostedChanges() returns before
    // publishing when nothing was posted.
    if (viewStale_) {
        publishView();
    }
    matrix_.beginTickInput();
    int keyed = 0;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        // Hints the stream that is read a few turns later. With a distance of 4 and 10 streams,
        // turn 0 hints stream 4, turn 5 hints stream 9, and later turns hint none. Parked streams
        // are skipped because their objects are normally not touched.
        if (streamPrefetchAhead_ > 0 && i + streamPrefetchAhead_ < streams_.size() &&
            !streams_[i + streamPrefetchAhead_].parked) {
            hintSender(streams_[i + streamPrefetchAhead_]);
        }
        readSender(streams_[i], keyed);
    }
    // ticks_ is raised only at the end, so the +1 gives the number of the tick under way. An
    // interval of 50 would settle when ticks_ reads 49. This bounds how far the shared counters of
    // parked senders fall behind.
    if ((ticks_.load(std::memory_order_relaxed) + 1) % parkedCountsTicks == 0) {
        settleAllSkippedReads();
    }
    // The result is ignored: a frame for a channel that a change has just removed is simply
    // dropped.
    for (const ChannelFrame& frame : ifbFrames) {
        matrix_.setIFBFrame(frame.channel, frame.samples);
    }
    for (const ChannelFrame& frame : bridgeFrames) {
        matrix_.setBridgeFrame(frame.channel, frame.samples);
    }
    matrix_.mixTick();
    benchKeyedCount_ = keyed;
    ticks_.fetch_add(1, std::memory_order_relaxed);
    // The span and its samples point into the matrix and hold only until the next tick or routing
    // update, so the caller must use or copy them before then.
    return matrix_.listenerMixes();
}

std::map<std::string, std::vector<float>> ServerMixLoop::tick(const ChannelFrameMap& ifbFrames,
                                                              const ChannelFrameMap& bridgeFrames)
{
    std::vector<ChannelFrame> ifb;
    std::vector<ChannelFrame> bridge;
    for (const auto& [channel, frame] : ifbFrames) {
        ifb.push_back({channel, frame});
    }
    for (const auto& [channel, frame] : bridgeFrames) {
        bridge.push_back({channel, frame});
    }
    std::map<std::string, std::vector<float>> mixes;
    for (const ListenerMix& mix : tick(ifb, bridge)) {
        // Copies the samples, so the result outlives the tick, and listeners sharing one mix each
        // get their own vector.
        mixes[userName(mix.userSlot)].assign(mix.samples, mix.samples + frameSamples);
    }
    return mixes;
}

}  // namespace rudodivo
