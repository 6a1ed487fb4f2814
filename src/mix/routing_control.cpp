/*
 * Applies control changes to the shared RoutingState and keeps its derived tables in step: the
 * channels each user keys and hears, its slot gains, and each channel's talkers in name order. A
 * change to one user's keys, group or trims is stored and followed by rederiveUser; apply swaps
 * the whole snapshot, renumbers the channels in indexSnapshot and ends in rebuildDerived. Users
 * are addressed by slot number, which stays fixed because no record is erased here, whereas
 * channel and group numbers last only until the next snapshot. Both kinds of derivation advance
 * derivedRevision.
 */
#include "mix/routing_control.h"

#include <algorithm>

#include "mix/mix_signature.h"

namespace rudodivo {

namespace {

using routingbits::setBit;
using routingbits::testBit;

// Whether the user is known and its field holds `value`.
template <class Value>
bool holdsValue(const RoutingState::User* user, std::optional<Value> RoutingState::User::*field, const Value& value)
{
    // An empty optional equals no value, so a user whose field was never set, or was reset by
    // userLeft, does not even hold 0.
    return user != nullptr && user->*field == value;
}

bool containsChannel(const std::map<std::string, std::set<Uuid>>& sets, const std::string& user, const Uuid& channel)
{
    const auto it = sets.find(user);
    return it != sets.end() && it->second.count(channel) != 0;
}

// Null means that the snapshot lacks the group, as distinct from a group with an empty slot list.
// The pointer lasts only as long as the snapshot's entry.
const std::vector<std::optional<Uuid>>* slotsOf(const RoutingSnapshot& snapshot, const Uuid& group)
{
    const auto it = snapshot.groupSlots.find(group);
    return it == snapshot.groupSlots.end() ? nullptr : &it->second;
}

// Keeps bit k of a mask (or trim k) only when slot k holds the same channel in
// both snapshots and that channel is granted in both.
bool slotSurvives(const std::vector<std::optional<Uuid>>& oldSlots, const std::vector<std::optional<Uuid>>& newSlots,
                  std::size_t k, const std::map<std::string, std::set<Uuid>>& oldGrants,
                  const std::map<std::string, std::set<Uuid>>& newGrants, const std::string& user)
{
    // The two lists may differ in length, and a slot beyond either end has no counterpart to
    // compare.
    if (k >= oldSlots.size() || k >= newSlots.size()) {
        return false;
    }
    const std::optional<Uuid>& was = oldSlots[k];
    const std::optional<Uuid>& is = newSlots[k];
    // If slot 2 changes from one channel to another, its bit is dropped even when the user holds
    // both grants, so a key pressed for the first does not open the second.
    return was && is && *was == *is && containsChannel(oldGrants, user, *was) && containsChannel(newGrants, user, *was);
}

}  // namespace

// Joined from two strings because a hex escape takes in every hex digit that follows: in one
// literal, the b of bridge would become part of the character code.
const std::string RoutingControl::bridgeActivityMarker = std::string("\x01") + "bridge";
const std::string RoutingControl::ifbActivityMarker = std::string("\x01") + "ifb";

// Only a pointer is kept, so the state must outlive this object. The channels are numbered first,
// since deriving the users needs those numbers.
RoutingControl::RoutingControl(RoutingState& state) : state_(&state)
{
    indexSnapshot(RoutingSnapshot{});
    rebuildDerived();
}

// Finds the user's record or creates it. Creation may move the users vector, so references and
// pointers to users taken before a call must not be used after it; slot numbers stay good.
RoutingState::User& RoutingControl::ensureUser(const std::string& user)
{
    const auto it = state_->userIndex.find(user);
    if (it != state_->userIndex.end()) {
        return state_->users[static_cast<std::size_t>(it->second)];
    }
    RoutingState::User created;
    created.name = user;
    created.nameHash = mixsignature::nameHash(user);
    created.frame = std::make_unique<float[]>(RoutingState::frameSamples);
    created.lastTalk.assign(state_->words, 0);
    created.talker.assign(state_->words, 0);
    created.heard.assign(state_->words, 0);
    // Must run while the vector holds only the other users, whose ranks it also shifts.
    created.nameRank = placeInNameOrder(user);
    // The size before the push is the new record's slot.
    state_->userIndex.emplace(user, static_cast<int>(state_->users.size()));
    state_->users.push_back(std::move(created));
    // Looks channels up by number, which is why indexSnapshot creates users only after its channel
    // table is complete.
    refreshUserGrants(state_->users.back());
    // A new user holds no keys, so its derived tables are empty as made; the
    // revision still moves, so that the tick computes its set key.
    ++state_->derivedRevision;
    state_->users.back().derivedRevision = state_->derivedRevision;
    return state_->users.back();
}

// Returns the rank of a new name and moves every later name up by one, which avoids a full sort.
// With Ann at 0 and Cid at 1, Bob gets 1 and Cid becomes 2. The name must not be in the table yet.
int RoutingControl::placeInNameOrder(const std::string& name)
{
    int rank = 0;
    for (RoutingState::User& other : state_->users) {
        if (other.name < name) {
            ++rank;
        } else {
            ++other.nameRank;
        }
    }
    return rank;
}

int RoutingControl::userSlot(const std::string& user)
{
    if (const auto found = state_->findUserSlot(user)) {
        return *found;
    }
    ensureUser(user);
    return state_->userIndex.at(user);
}

// Rewrites the grant bits at the current word count; a user without entries ends up with no grants
// and a trim of 1. setBit checks no range and relies on indexSnapshot having numbered every
// granted channel.
void RoutingControl::refreshUserGrants(RoutingState::User& user)
{
    user.talkAllowed.assign(state_->words, 0);
    user.listenAllowed.assign(state_->words, 0);
    if (const auto it = state_->snapshot.talkAllowed.find(user.name); it != state_->snapshot.talkAllowed.end()) {
        for (const Uuid& channel : it->second) {
            setBit(user.talkAllowed, state_->channelIndex(channel));
        }
    }
    if (const auto it = state_->snapshot.listenAllowed.find(user.name); it != state_->snapshot.listenAllowed.end()) {
        for (const Uuid& channel : it->second) {
            setBit(user.listenAllowed, state_->channelIndex(channel));
        }
    }
    const auto trim = state_->snapshot.micTrim.find(user.name);
    user.micTrim = trim == state_->snapshot.micTrim.end() ? 1.0f : trim->second;
}

// Sorts slot numbers instead of the users themselves, because talkers lists, programs and feeds
// refer to users by slot. With Cid in slot 0 and Ann in slot 1 the order is 1, 0, so Cid gets rank
// 1 and Ann rank 0.
void RoutingControl::refreshRanks()
{
    std::vector<int> order(state_->users.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::sort(order.begin(), order.end(), [this](int a, int b) {
        return state_->users[static_cast<std::size_t>(a)].name < state_->users[static_cast<std::size_t>(b)].name;
    });
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        state_->users[static_cast<std::size_t>(order[rank])].nameRank = static_cast<int>(rank);
    }
}

// snapshot the current tables were built from.
void RoutingControl::indexSnapshot(const RoutingSnapshot& previous)
{
    // The set gives an id one number however many sections name it, in ascending id order. Sources
    // and bridged channels are included even when they have no mode, so that the lookups further
    // down find them.
    std::set<Uuid> ids;
    for (const auto& [id, mode] : state_->snapshot.channelModes) {
        ids.insert(id);
    }
    for (const auto* grants : {&state_->snapshot.talkAllowed, &state_->snapshot.listenAllowed}) {
        for (const auto& [user, set] : *grants) {
            ids.insert(set.begin(), set.end());
        }
    }
    for (const auto& [id, spec] : state_->snapshot.ifb) {
        ids.insert(id);
        if (spec.source) {
            ids.insert(spec.source->channel);
        }
    }
    for (const auto& [feed, spec] : state_->snapshot.hostedFeeds) {
        ids.insert(spec.source.channel);
    }
    for (const auto& [id, spec] : state_->snapshot.bridge) {
        ids.insert(id);
    }

    // Old per-user tails by id, to be placed on the new indexes.
    std::vector<std::vector<Uuid>> tails(state_->users.size());
    // Has to happen while the old channel table is still in place, because a bit means nothing
    // without it: channel 3 becomes 5 when two new ids sort before it.
    for (std::size_t u = 0; u < state_->users.size(); ++u) {
        for (std::size_t c = 0; c < state_->channels.size(); ++c) {
            if (testBit(state_->users[u].lastTalk, static_cast<int>(c))) {
                tails[u].push_back(state_->channels[c].id);
            }
        }
    }

    std::vector<RoutingState::Channel> old = std::move(state_->channels);
    std::unordered_map<Uuid, int> oldIndex = std::move(state_->channelIndexByID);
    state_->channels.clear();
    // A moved-from map is valid but not guaranteed to be empty.
    state_->channelIndexByID.clear();
    state_->channels.reserve(ids.size());
    for (const Uuid& id : ids) {
        RoutingState::Channel state;
        state.id = id;
        state.hash = mixsignature::channelHash(id);
        if (const auto mode = state_->snapshot.channelModes.find(id); mode != state_->snapshot.channelModes.end()) {
            state.priority = mode->second == ChannelMode::priority;
        }
        if (const auto spec = state_->snapshot.ifb.find(id); spec != state_->snapshot.ifb.end()) {
            state.ifb = spec->second;
            state.ifbInput = std::make_unique<float[]>(RoutingState::frameSamples);
            state.ifbRamp = std::make_unique<float[]>(RoutingState::frameSamples);
        }
        if (const auto spec = state_->snapshot.bridge.find(id); spec != state_->snapshot.bridge.end()) {
            state.bridge = spec->second;
            if (spec->second.inputChannel) {
                state.bridgeInput = std::make_unique<float[]>(RoutingState::frameSamples);
                state.bridgePass = std::make_unique<float[]>(RoutingState::frameSamples);
            }
        }
        // Gate, hold and duck values follow the channel's id, so a new snapshot does not restart
        // them in the middle of speech; a new id starts from the defaults.
        if (const auto was = oldIndex.find(id); was != oldIndex.end()) {
            RoutingState::Channel& prior = old[static_cast<std::size_t>(was->second)];
            state.ifbDuckGain = prior.ifbDuckGain;
            state.gateHold = prior.gateHold;
            state.gateArmed = prior.gateArmed;
            state.rxHold = prior.rxHold;
            state.bridgeActive = prior.bridgeActive;
            state.hasBridgeOutput = prior.hasBridgeOutput;
            state.bridgeOutput = std::move(prior.bridgeOutput);
            // The program is unchanged when both snapshots lack it or both hold equal specs. After
            // any difference the active and capture flags start afresh, since they described the
            // earlier program.
            const auto before = previous.ifb.find(id);
            const bool sameProgram = before == previous.ifb.end()
                                         ? !state.ifb.has_value()
                                         : (state.ifb.has_value() && *state.ifb == before->second);
            if (sameProgram) {
                state.ifbActive = prior.ifbActive;
                state.ifbCapture = prior.ifbCapture;
            }
        }
        // Allocates only if no buffer was moved over from the prior record.
        if (state.bridge && state.bridge->outputChannel && !state.bridgeOutput) {
            state.bridgeOutput = std::make_unique<float[]>(RoutingState::frameSamples);
        }
        state_->channelIndexByID.emplace(id, static_cast<int>(state_->channels.size()));
        state_->channels.push_back(std::move(state));
    }
    // Must be set before the per-user vectors below, whose lengths follow it: 64 channels need one
    // word, 65 need two.
    state_->words = routingbits::wordsFor(state_->channels.size());
    ++state_->layout;

    for (std::size_t u = 0; u < state_->users.size(); ++u) {
        RoutingState::User& user = state_->users[u];
        refreshUserGrants(user);
        user.lastTalk.assign(state_->words, 0);
        for (const Uuid& id : tails[u]) {
            const int c = state_->channelIndex(id);
            // A channel that is gone from the snapshot takes its talk tail with it.
            if (c >= 0) {
                setBit(user.lastTalk, c);
            }
        }
        // These are only sized and emptied, matching the empty talkers lists of the new channel
        // records; both callers go on to rebuildDerived, which fills the two sides together.
        user.talker.assign(state_->words, 0);
        user.heard.assign(state_->words, 0);
    }

    state_->groups.clear();
    state_->groupIndex.clear();
    for (const auto& [id, slots] : state_->snapshot.groupSlots) {
        RoutingState::Group group;
        group.id = id;
        for (const auto& slot : slots) {
            // An empty slot keeps its place as -1, so that entry k still belongs to bit k of a
            // mask. channelsOf and the gain loop skip negative entries.
            group.slotChannels.push_back(slot ? state_->channelIndex(*slot) : -1);
        }
        state_->groupIndex.emplace(id, static_cast<int>(state_->groups.size()));
        state_->groups.push_back(std::move(group));
    }

    state_->ifbChannels.assign(state_->words, 0);
    for (std::size_t c = 0; c < state_->channels.size(); ++c) {
        RoutingState::Channel& channel = state_->channels[c];
        if (!channel.ifb) {
            continue;
        }
        setBit(state_->ifbChannels, static_cast<int>(c));
        if (channel.ifb->source) {
            const HostedSource source = *channel.ifb->source;
            // The source may not have joined yet. Creating it now provides a slot to refer to, and
            // userJoined later finds the same record.
            ensureUser(source.user);
            state_->channels[c].ifbSourceUser = state_->userIndex.at(source.user);
            state_->channels[c].ifbSourceChannel = state_->channelIndex(source.channel);
        }
    }

    state_->hostedFeeds.clear();
    for (const auto& [feed, spec] : state_->snapshot.hostedFeeds) {
        ensureUser(spec.source.user);
        // The map owns the samples and is not cleared here, so a feed that appears in consecutive
        // snapshots keeps its buffer. The list entry holds just a raw pointer into it.
        auto& buffer = state_->hostedFeedBuffers[feed];
        if (!buffer) {
            buffer = std::make_unique<float[]>(RoutingState::frameSamples);
        }
        state_->hostedFeeds.push_back(RoutingState::HostedFeed{feed, state_->userIndex.at(spec.source.user),
                                                               state_->channelIndex(spec.source.channel), spec.gain,
                                                               buffer.get()});
    }

    // Tones are tied to a channel id and survive a snapshot, so only their number is looked up
    // again.
    for (RoutingState::Tone& tone : state_->tones) {
        tone.channelIndex = state_->channelIndex(tone.channel);
    }
}

// Translates slot bits into channel numbers: mask 0b101 on slots {4, -1, 7} gives {4, 7}. The same
// channel in two selected slots appears twice, and the callers have to cope with that.
std::vector<int> RoutingControl::channelsOf(const RoutingState::User& user, std::uint16_t mask) const
{
    std::vector<int> result;
    if (user.group < 0) {
        return result;
    }
    const RoutingState::Group& group = state_->groups[static_cast<std::size_t>(user.group)];
    // The mask has 16 bits, so slots past the sixteenth cannot be selected.
    for (std::size_t k = 0; k < group.slotChannels.size() && k <= 15; ++k) {
        if (((mask >> k) & 1u) != 0 && group.slotChannels[k] >= 0) {
            result.push_back(group.slotChannels[k]);
        }
    }
    return result;
}

// Recomputes one user's group, talker and heard bits and gains from its stored choices, and enters
// its slot in the talkers lists. The slot must already be out of those lists, because the talker
// bits that tell where it stands are cleared here.
void RoutingControl::deriveUser(int slot, TalkerPlacement placement)
{
    RoutingState::User& user = state_->users[static_cast<std::size_t>(slot)];
    user.derivedRevision = state_->derivedRevision;
    user.group = -1;
    // Without an active group, or with one the snapshot lacks, group stays -1 and the user keys
    // nothing, hears nothing and has no gains.
    if (user.activeGroup) {
        const auto it = state_->groupIndex.find(*user.activeGroup);
        if (it != state_->groupIndex.end()) {
            user.group = it->second;
        }
    }
    std::fill(user.talker.begin(), user.talker.end(), 0);
    std::fill(user.heard.begin(), user.heard.end(), 0);
    user.gains.clear();
    // A private call suspends the channel keys but leaves talkMask as it is, so they work again
    // when the call ends.
    if (user.talkMask && user.privateTalk < 0) {
        for (const int c : channelsOf(user, *user.talkMask)) {
            if (!testBit(user.talkAllowed, c)) {
                continue;
            }
            // Guards against a channel that sits in two slots: a second entry in talkers would
            // stay behind when rederiveUser erases one.
            if (!testBit(user.talker, c)) {
                setBit(user.talker, c);
                placeTalker(state_->channels[static_cast<std::size_t>(c)].talkers, slot, placement);
            }
            // A talker hears the channel it talks on whenever it may listen to it.
            if (testBit(user.listenAllowed, c)) {
                setBit(user.heard, c);
            }
        }
    }
    if (user.listenMask) {
        for (const int c : channelsOf(user, *user.listenMask)) {
            if (testBit(user.listenAllowed, c)) {
                setBit(user.heard, c);
            }
        }
    }
    if (user.slotTrims && user.group >= 0) {
        const RoutingState::Group& group = state_->groups[static_cast<std::size_t>(user.group)];
        // The map puts the gains in channel order with one entry per channel. When a channel is in
        // two slots, the later non-zero trim wins.
        std::map<int, float> gains;
        const std::vector<std::int8_t>& trims = *user.slotTrims;
        for (std::size_t k = 0; k < group.slotChannels.size() && k < trims.size(); ++k) {
            if (trims[k] != 0 && group.slotChannels[k] >= 0) {
                // Trims count half decibels: -12 is -6 dB, a gain of about 0.501.
                gains[group.slotChannels[k]] = DSPConstants::linear(static_cast<float>(trims[k]) / 2.0f);
            }
        }
        user.gains.assign(gains.begin(), gains.end());
    }
}

// Appending leaves the order to the caller, which must sort afterwards. The other placement
// searches by rank, so the list has to be sorted and the ranks current.
void RoutingControl::placeTalker(std::vector<int>& talkers, int slot, TalkerPlacement placement) const
{
    if (placement == TalkerPlacement::append) {
        talkers.push_back(slot);
        return;
    }
    const int rank = state_->users[static_cast<std::size_t>(slot)].nameRank;
    const auto at = std::lower_bound(talkers.begin(), talkers.end(), rank, [this](int talker, int r) {
        return state_->users[static_cast<std::size_t>(talker)].nameRank < r;
    });
    talkers.insert(at, slot);
}

// Derives every user under a single new revision. All talkers lists are emptied first, filled in
// slot order and then sorted once each, instead of being kept in order at every insertion.
void RoutingControl::rebuildDerived()
{
    ++state_->derivedRevision;
    for (RoutingState::Channel& channel : state_->channels) {
        channel.talkers.clear();
    }
    for (std::size_t u = 0; u < state_->users.size(); ++u) {
        deriveUser(static_cast<int>(u), TalkerPlacement::append);
    }
    for (RoutingState::Channel& channel : state_->channels) {
        std::sort(channel.talkers.begin(), channel.talkers.end(), [this](int a, int b) {
            return state_->users[static_cast<std::size_t>(a)].nameRank <
                   state_->users[static_cast<std::size_t>(b)].nameRank;
        });
    }
}

void RoutingControl::rebuildAllDerived()
{
    // Ranks come first because the sort in rebuildDerived compares them.
    refreshRanks();
    rebuildDerived();
}

// The cheap path for a change to one user: takes its slot out of the talkers lists, derives it
// again and leaves everybody else's tables alone.
void RoutingControl::rederiveUser(int slot)
{
    ++state_->derivedRevision;
    RoutingState::User& user = state_->users[static_cast<std::size_t>(slot)];
    for (std::size_t c = 0; c < state_->channels.size(); ++c) {
        // These bits still show the previous derivation and so name exactly the lists that hold
        // the slot. The find therefore succeeds, as erase requires; bits and lists must always
        // change together.
        if (testBit(user.talker, static_cast<int>(c))) {
            std::vector<int>& talkers = state_->channels[c].talkers;
            talkers.erase(std::find(talkers.begin(), talkers.end(), slot));
        }
    }
    // The other talkers are still in order, so the slot goes in at its rank and no sort is needed.
    deriveUser(slot, TalkerPlacement::byName);
}

// Replaces the snapshot while keeping the choices that still mean the same. Masks, trims and tails
// are filtered first, with both snapshots at hand; then the snapshot is swapped, the channels are
// renumbered, lost groups are dropped and everything is derived anew.
void RoutingControl::apply(const RoutingSnapshot& incoming)
{
    const RoutingSnapshot next = incoming;  // the argument may be our own snapshot
    const RoutingSnapshot& old = state_->snapshot;
    for (RoutingState::User& user : state_->users) {
        const std::vector<std::optional<Uuid>>* oldSlots = nullptr;
        const std::vector<std::optional<Uuid>>* newSlots = nullptr;
        if (user.activeGroup) {
            oldSlots = slotsOf(old, *user.activeGroup);
            newSlots = slotsOf(next, *user.activeGroup);
        }
        const bool groupInBoth = oldSlots != nullptr && newSlots != nullptr;
        // Mask 0b0111 becomes 0b0101 when slot 1 gets another channel. If either snapshot lacks
        // the active group there is nothing to match, and the mask becomes 0.
        const auto carryMask = [&](std::uint16_t mask, const auto& oldGrants, const auto& newGrants) {
            std::uint16_t kept = 0;
            if (!groupInBoth) {
                return kept;
            }
            for (std::size_t k = 0; k < 16; ++k) {
                if (((mask >> k) & 1u) != 0 && slotSurvives(*oldSlots, *newSlots, k, oldGrants, newGrants, user.name)) {
                    kept = static_cast<std::uint16_t>(kept | (1u << k));
                }
            }
            return kept;
        };
        if (user.talkMask) {
            user.talkMask = carryMask(*user.talkMask, old.talkAllowed, next.talkAllowed);
        }
        // A missing mask stays missing and does not turn into 0, because setPrivateTalk refuses a
        // target that has no listen mask.
        if (user.listenMask) {
            user.listenMask = carryMask(*user.listenMask, old.listenAllowed, next.listenAllowed);
        }
        if (user.slotTrims) {
            std::vector<std::int8_t> trims;
            // With the group in both snapshots the list keeps its length and a lost slot gets 0,
            // so the other trims stay at their slot numbers. Otherwise the list ends up empty.
            if (groupInBoth) {
                trims.assign(user.slotTrims->size(), 0);
                for (std::size_t k = 0; k < trims.size(); ++k) {
                    if (slotSurvives(*oldSlots, *newSlots, k, old.listenAllowed, next.listenAllowed, user.name)) {
                        trims[k] = (*user.slotTrims)[k];
                    }
                }
            }
            user.slotTrims = std::move(trims);
        }
        // Talk tails keep only channels granted before and after.
        for (std::size_t c = 0; c < state_->channels.size(); ++c) {
            const Uuid& id = state_->channels[c].id;
            if (testBit(user.lastTalk, static_cast<int>(c)) && !(containsChannel(old.talkAllowed, user.name, id) &&
                                                                 containsChannel(next.talkAllowed, user.name, id))) {
                user.lastTalk[c / 64] &= ~(std::uint64_t{1} << (c % 64));
            }
        }
    }
    // Keeps the old programs for the comparison in indexSnapshot. The reference named old is bound
    // to this member, so from here on it no longer shows the old snapshot.
    RoutingSnapshot previous = std::move(state_->snapshot);
    state_->snapshot = next;
    indexSnapshot(previous);
    for (RoutingState::User& user : state_->users) {
        if (!user.activeGroup) {
            continue;
        }
        // A group must both exist and be allowed to the user. Losing it leaves the user without a
        // group until userJoined or setActiveGroup picks one; the startup group is not consulted
        // here.
        if (state_->snapshot.groupSlots.count(*user.activeGroup) == 0 ||
            !containsChannel(state_->snapshot.groupsAllowed, user.name, *user.activeGroup)) {
            user.activeGroup.reset();
        }
    }
    rebuildDerived();
}

// Starts the user in its startup group, if it has one, with all listen slots on and no talk key
// down. Joining again resets these three, but not trims, echo or a private call.
void RoutingControl::userJoined(const std::string& name)
{
    RoutingState::User& user = ensureUser(name);
    const auto startup = state_->snapshot.startupGroup.find(name);
    user.activeGroup =
        startup == state_->snapshot.startupGroup.end() ? std::nullopt : std::optional<Uuid>(startup->second);
    user.talkMask = 0;
    user.listenMask = RoutingState::allSlotsMask;
    rederiveUser(state_->userIndex.at(name));
}

// Clears the user's choices but keeps the record, because slots stored elsewhere must go on
// pointing at the same user. An unknown name is ignored.
void RoutingControl::userLeft(const std::string& name)
{
    const auto slot = state_->findUserSlot(name);
    if (slot) {
        RoutingState::User& user = state_->users[static_cast<std::size_t>(*slot)];
        user.activeGroup.reset();
        user.talkMask.reset();
        user.listenMask.reset();
        user.slotTrims.reset();
        std::fill(user.lastTalk.begin(), user.lastTalk.end(), 0);
        user.lastPrivateTarget = -1;
        user.previouslyKeyed = false;
        user.echoBack = false;
        user.duckGain.reset();
        user.privateDuckGain.reset();
        // Cleared before the loop below, and the user's own tables are derived again without the
        // call.
        user.privateTalk = -1;
        rederiveUser(*slot);
        // Whoever talked to the user privately talks on its keys again.
        for (std::size_t u = 0; u < state_->users.size(); ++u) {
            if (state_->users[u].privateTalk == *slot) {
                state_->users[u].privateTalk = -1;
                rederiveUser(static_cast<int>(u));
            }
        }
    }
}

void RoutingControl::setActiveGroup(const std::string& name, const Uuid& groupID)
{
    // Checked before ensureUser, so a refused request does not create a user.
    if (state_->snapshot.groupSlots.count(groupID) == 0 ||
        !containsChannel(state_->snapshot.groupsAllowed, name, groupID)) {
        return;
    }
    RoutingState::User& user = ensureUser(name);
    if (user.activeGroup == groupID) {
        return;
    }
    // The masks and trims are kept and from now on apply to the new group's slots by number: a key
    // held on slot 0 stays held on slot 0.
    user.activeGroup = groupID;
    rederiveUser(state_->userIndex.at(name));
}

std::optional<Uuid> RoutingControl::activeGroup(const std::string& name) const
{
    const RoutingState::User* user = state_->findUser(name);
    return user ? user->activeGroup : std::nullopt;
}

void RoutingControl::setTalkSlots(const std::string& name, std::uint16_t mask)
{
    setMask(name, &RoutingState::User::talkMask, mask);
}

void RoutingControl::setListenSlots(const std::string& name, std::uint16_t mask)
{
    setMask(name, &RoutingState::User::listenMask, mask);
}

void RoutingControl::setMask(const std::string& name, std::optional<std::uint16_t> RoutingState::User::*field,
                             std::uint16_t mask)
{
    RoutingState::User& user = ensureUser(name);
    // Repeating the current value does not advance the revision. An unset field differs from 0, so
    // a first mask of 0 is still stored.
    if (user.*field == mask) {
        return;
    }
    user.*field = mask;
    rederiveUser(state_->userIndex.at(name));
}

// Only reads: an unknown name gives false and is not created, unlike in setTalkSlots.
bool RoutingControl::holdsTalkSlots(const std::string& name, std::uint16_t mask) const
{
    return holdsValue(state_->findUser(name), &RoutingState::User::talkMask, mask);
}

bool RoutingControl::holdsListenSlots(const std::string& name, std::uint16_t mask) const
{
    return holdsValue(state_->findUser(name), &RoutingState::User::listenMask, mask);
}

bool RoutingControl::holdsSlotTrims(const std::string& name, const std::vector<std::int8_t>& halfDB) const
{
    return holdsValue(state_->findUser(name), &RoutingState::User::slotTrims, halfDB);
}

void RoutingControl::setSlotTrims(const std::string& name, const std::vector<std::int8_t>& halfDB)
{
    RoutingState::User& user = ensureUser(name);
    if (user.slotTrims == halfDB) {
        return;
    }
    // The list may be shorter or longer than the group's slots; deriveUser stops at the shorter of
    // the two.
    user.slotTrims = halfDB;
    rederiveUser(state_->userIndex.at(name));
}

void RoutingControl::setSlotVolumes(const std::string& name, const std::vector<std::uint8_t>& attenuationsHalfDB)
{
    // At most 24 dB down.
    constexpr std::uint8_t deepestAttenuation = 48;
    std::vector<std::int8_t> trims;
    trims.reserve(attenuationsHalfDB.size());
    for (const std::uint8_t a : attenuationsHalfDB) {
        // An attenuation of 60 is cut to 48 and stored as -48, which is -24 dB. The cut also keeps
        // the result within the range of int8_t.
        trims.push_back(static_cast<std::int8_t>(-static_cast<int>(std::min(a, deepestAttenuation))));
    }
    setSlotTrims(name, trims);
}

void RoutingControl::setEchoBack(const std::string& name, bool enabled)
{
    // No derived table depends on this flag, so nothing is derived again.
    ensureUser(name).echoBack = enabled;
}

// Starts a private call, or ends it when there is no target. A refused target leaves a call
// already in progress as it was.
void RoutingControl::setPrivateTalk(const std::string& name, const std::optional<std::string>& target)
{
    if (target) {
        if (*target == name) {
            return;
        }
        const RoutingState::User* listener = state_->findUser(*target);
        // userLeft resets the listen mask, so a user who has left cannot be called even though its
        // record is still there.
        if (listener == nullptr || !listener->listenMask) {
            return;
        }
        // Taken as a number because ensureUser may create the caller and move the vector, after
        // which listener would no longer be valid.
        const int targetSlot = state_->userIndex.at(*target);
        RoutingState::User& user = ensureUser(name);
        user.privateTalk = targetSlot;
        user.lastPrivateTarget = targetSlot;
        // Ends the talk tails on the channels at once, as the voice now goes to the private
        // listener.
        std::fill(user.lastTalk.begin(), user.lastTalk.end(), 0);
    } else {
        // lastPrivateTarget is left standing here; userLeft and unlatchAll clear it.
        ensureUser(name).privateTalk = -1;
    }
    rederiveUser(state_->userIndex.at(name));
}

std::optional<std::string> RoutingControl::privateTalkTarget(const std::string& name) const
{
    const RoutingState::User* user = state_->findUser(name);
    if (user == nullptr || user->privateTalk < 0) {
        return std::nullopt;
    }
    return state_->users[static_cast<std::size_t>(user->privateTalk)].name;
}

void RoutingControl::setPrivateDuck(const std::string& name, int depthDB)
{
    // A depth of 14 gives a gain of about 0.2; 0 or a negative depth gives 1, which means no
    // ducking.
    ensureUser(name).privateDuckTarget = depthDB >= 1 ? DSPConstants::linear(static_cast<float>(-depthDB)) : 1.0f;
}

// Releases every channel key and ends all tails, with one rebuild for all users. Listening is
// unchanged, and private calls go on because privateTalk is not touched.
void RoutingControl::unlatchAll()
{
    for (RoutingState::User& user : state_->users) {
        if (user.talkMask) {
            user.talkMask = 0;
        }
        std::fill(user.lastTalk.begin(), user.lastTalk.end(), 0);
        user.lastPrivateTarget = -1;
    }
    rebuildDerived();
}

// One keyed channel is enough. While hosted sources are exclusive, though, a channel on which the
// user only supplies a feed or program does not count: keyed on such a channel alone gives false,
// and on an ordinary one as well gives true.
bool RoutingControl::isTalking(const std::string& name) const
{
    const RoutingState::User* user = state_->findUser(name);
    if (user == nullptr) {
        return false;
    }
    for (std::size_t c = 0; c < state_->channels.size(); ++c) {
        if (!testBit(user->talker, static_cast<int>(c))) {
            continue;
        }
        if (!state_->hostedSourcesExclusive) {
            return true;
        }
        const Uuid& id = state_->channels[c].id;
        bool hosted = false;
        for (const auto& [feed, spec] : state_->snapshot.hostedFeeds) {
            hosted = hosted || (spec.source.user == name && spec.source.channel == id);
        }
        for (const RoutingState::Channel& channel : state_->channels) {
            const auto& spec = channel.ifb;
            // A program counts as hosted only if it has no device input and is not running from
            // capture. excludeHostedSources applies the same test, and the two must stay alike or
            // isTalking and the talkers report would disagree.
            hosted = hosted || (spec && spec->inputChannel < 0 && !channel.ifbCapture && spec->source &&
                                spec->source->user == name && spec->source->channel == id);
        }
        if (!hosted) {
            return true;
        }
    }
    return false;
}

void RoutingControl::setTestTone(const Uuid& channel, bool on)
{
    const auto it = std::find_if(state_->tones.begin(), state_->tones.end(),
                                 [&](const RoutingState::Tone& t) { return t.channel == channel; });
    if (!on) {
        if (it != state_->tones.end()) {
            state_->tones.erase(it);
        }
        return;
    }
    if (it != state_->tones.end()) {
        // Switching on a tone that is already on restarts its wave and adds no second one.
        it->phase = 0;
        return;
    }
    RoutingState::Tone tone;
    tone.channel = channel;
    tone.frame = std::make_unique<float[]>(RoutingState::frameSamples);
    // The channel need not be in the snapshot yet, since indexSnapshot looks the number up again
    // each time.
    tone.channelIndex = state_->channelIndex(channel);
    state_->tones.push_back(std::move(tone));
}

// Removes users from the channels they serve as a source. A program listed in captureChannels
// takes its sound from elsewhere, so its source user stays a talker. Sets may be left empty for
// the caller to deal with.
void RoutingControl::excludeHostedSources(std::map<Uuid, std::set<std::string>>& talkers,
                                          const std::set<Uuid>& captureChannels) const
{
    if (!state_->hostedSourcesExclusive) {
        return;
    }
    for (const auto& [channel, spec] : state_->snapshot.ifb) {
        if (spec.inputChannel < 0 && captureChannels.count(channel) == 0 && spec.source) {
            if (const auto it = talkers.find(spec.source->channel); it != talkers.end()) {
                it->second.erase(spec.source->user);
            }
        }
    }
    for (const auto& [feed, spec] : state_->snapshot.hostedFeeds) {
        if (const auto it = talkers.find(spec.source.channel); it != talkers.end()) {
            it->second.erase(spec.source.user);
        }
    }
}

std::map<Uuid, std::set<std::string>> RoutingControl::activeChannelTalkers() const
{
    std::map<Uuid, std::set<std::string>> result = state_->channelTalkers();
    excludeHostedSources(result, state_->channelsFlagged(&RoutingState::Channel::ifbCapture));
    // The exclusion may have emptied some sets. Inserting a marker below creates the entry again
    // if the channel has bridge or program activity.
    std::erase_if(result, [](const auto& entry) { return entry.second.empty(); });
    for (const RoutingState::Channel& channel : state_->channels) {
        if (channel.bridgeActive) {
            result[channel.id].insert(bridgeActivityMarker);
        }
        if (channel.ifbActive) {
            result[channel.id].insert(ifbActivityMarker);
        }
    }
    return result;
}

}  // namespace rudodivo
