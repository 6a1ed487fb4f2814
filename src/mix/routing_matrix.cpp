#include "mix/routing_matrix.h"

#include <algorithm>
#include <cstring>

#include "mix/mix_kernels.h"
#include "mix/mix_signature.h"

namespace rudodivo {

namespace {

constexpr std::size_t bitWords(std::size_t count)
{
    return (count + 63) / 64;
}

void setBitIn(std::vector<std::uint64_t>& bits, int index)
{
    bits[static_cast<std::size_t>(index) / 64] |= std::uint64_t{1} << (static_cast<unsigned>(index) % 64);
}

bool testBit(const std::vector<std::uint64_t>& bits, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) / 64 < bits.size() &&
           ((bits[static_cast<std::size_t>(index) / 64] >> (static_cast<unsigned>(index) % 64)) & 1u) != 0;
}

bool containsChannel(const std::map<std::string, std::set<Uuid>>& sets, const std::string& user, const Uuid& channel)
{
    const auto it = sets.find(user);
    return it != sets.end() && it->second.count(channel) != 0;
}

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
    if (k >= oldSlots.size() || k >= newSlots.size()) {
        return false;
    }
    const std::optional<Uuid>& was = oldSlots[k];
    const std::optional<Uuid>& is = newSlots[k];
    return was && is && *was == *is && containsChannel(oldGrants, user, *was) && containsChannel(newGrants, user, *was);
}

}  // namespace

const std::string RoutingMatrix::bridgeActivityMarker = std::string("\x01") + "bridge";
const std::string RoutingMatrix::ifbActivityMarker = std::string("\x01") + "ifb";

float RoutingMatrix::bridgeRXActivityFloor()
{
    static const float floor = DSPConstants::linear(DSPConstants::gateCloseThresholdDBFS);
    return floor;
}

float RoutingMatrix::rampedGain(float from, float toward, const DSPConstants::DuckCurve& curve, float frameMilliseconds)
{
    const float span = 1.0f - DSPConstants::linear(curve.depthDB);
    if (!(span > 0.0f)) {
        return toward;
    }
    const float time = static_cast<float>(toward < from ? curve.attackMilliseconds : curve.releaseMilliseconds);
    const float step = frameMilliseconds * span / std::max(frameMilliseconds, time);
    if (toward < from) {
        return std::max(from - step, toward);
    }
    return std::min(from + step, toward);
}

RoutingMatrix::RoutingMatrix(RoutingSnapshot snapshot, bool hostedSourcesExclusive)
    : snapshot_(std::move(snapshot)), hostedSourcesExclusive_(hostedSourcesExclusive)
{
    indexSnapshot(RoutingSnapshot{});
    rebuildDerived();
}

RoutingMatrix::RoutingMatrix(RoutingMatrix&&) noexcept = default;
RoutingMatrix& RoutingMatrix::operator=(RoutingMatrix&&) noexcept = default;
RoutingMatrix::~RoutingMatrix() = default;

// ---------------------------------------------------------------------------
// Users and indexes

RoutingMatrix::UserState* RoutingMatrix::findUser(std::string_view user)
{
    const auto it = userIndex_.find(std::string(user));
    return it == userIndex_.end() ? nullptr : &users_[static_cast<std::size_t>(it->second)];
}

const RoutingMatrix::UserState* RoutingMatrix::findUser(std::string_view user) const
{
    const auto it = userIndex_.find(std::string(user));
    return it == userIndex_.end() ? nullptr : &users_[static_cast<std::size_t>(it->second)];
}

std::optional<int> RoutingMatrix::findUserSlot(std::string_view user) const
{
    const auto it = userIndex_.find(std::string(user));
    if (it == userIndex_.end()) {
        return std::nullopt;
    }
    return it->second;
}

int RoutingMatrix::userSlot(const std::string& user)
{
    if (const auto found = findUserSlot(user)) {
        return *found;
    }
    ensureUser(user);
    finishUpdate();
    return userIndex_.at(user);
}

const std::string& RoutingMatrix::userName(int slot) const
{
    return users_[static_cast<std::size_t>(slot)].name;
}

RoutingMatrix::UserState& RoutingMatrix::ensureUser(const std::string& user)
{
    const auto it = userIndex_.find(user);
    if (it != userIndex_.end()) {
        return users_[static_cast<std::size_t>(it->second)];
    }
    UserState state;
    state.name = user;
    state.nameHash = mixsignature::nameHash(user);
    state.frame = std::make_unique<float[]>(frameSamples);
    state.lastTalk.assign(words_, 0);
    state.talker.assign(words_, 0);
    state.heard.assign(words_, 0);
    userIndex_.emplace(user, static_cast<int>(users_.size()));
    users_.push_back(std::move(state));
    refreshUserGrants(users_.back());
    ranksDirty_ = true;
    return users_.back();
}

void RoutingMatrix::refreshUserGrants(UserState& user)
{
    user.talkAllowed.assign(words_, 0);
    user.listenAllowed.assign(words_, 0);
    if (const auto it = snapshot_.talkAllowed.find(user.name); it != snapshot_.talkAllowed.end()) {
        for (const Uuid& channel : it->second) {
            setBitIn(user.talkAllowed, channelIndex(channel));
        }
    }
    if (const auto it = snapshot_.listenAllowed.find(user.name); it != snapshot_.listenAllowed.end()) {
        for (const Uuid& channel : it->second) {
            setBitIn(user.listenAllowed, channelIndex(channel));
        }
    }
    const auto trim = snapshot_.micTrim.find(user.name);
    user.micTrim = trim == snapshot_.micTrim.end() ? 1.0f : trim->second;
}

void RoutingMatrix::refreshRanks()
{
    std::vector<int> order(users_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::sort(order.begin(), order.end(), [this](int a, int b) {
        return users_[static_cast<std::size_t>(a)].name < users_[static_cast<std::size_t>(b)].name;
    });
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        users_[static_cast<std::size_t>(order[rank])].nameRank = static_cast<int>(rank);
    }
    ranksDirty_ = false;
}

int RoutingMatrix::channelIndex(const Uuid& id) const
{
    const auto it = channelIndex_.find(id);
    return it == channelIndex_.end() ? -1 : it->second;
}

std::set<Uuid> RoutingMatrix::channelSet(const Bits& bits) const
{
    std::set<Uuid> result;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        if (testBit(bits, static_cast<int>(c))) {
            result.insert(channels_[c].id);
        }
    }
    return result;
}

// Rebuilds the channel and group tables from snapshot_, carrying the state
// that lives from tick to tick across by channel id. `previous` is the
// snapshot the current tables were built from.
void RoutingMatrix::indexSnapshot(const RoutingSnapshot& previous)
{
    std::set<Uuid> ids;
    for (const auto& [id, mode] : snapshot_.channelModes) {
        ids.insert(id);
    }
    for (const auto* grants : {&snapshot_.talkAllowed, &snapshot_.listenAllowed}) {
        for (const auto& [user, set] : *grants) {
            ids.insert(set.begin(), set.end());
        }
    }
    for (const auto& [id, spec] : snapshot_.ifb) {
        ids.insert(id);
        if (spec.source) {
            ids.insert(spec.source->channel);
        }
    }
    for (const auto& [feed, spec] : snapshot_.hostedFeeds) {
        ids.insert(spec.source.channel);
    }
    for (const auto& [id, spec] : snapshot_.bridge) {
        ids.insert(id);
    }

    // Old per-user tails by id, to be placed on the new indexes.
    std::vector<std::vector<Uuid>> tails(users_.size());
    for (std::size_t u = 0; u < users_.size(); ++u) {
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            if (testBit(users_[u].lastTalk, static_cast<int>(c))) {
                tails[u].push_back(channels_[c].id);
            }
        }
    }

    std::vector<ChannelState> old = std::move(channels_);
    std::unordered_map<Uuid, int> oldIndex = std::move(channelIndex_);
    channels_.clear();
    channelIndex_.clear();
    channels_.reserve(ids.size());
    for (const Uuid& id : ids) {
        ChannelState state;
        state.id = id;
        state.hash = mixsignature::channelHash(id);
        if (const auto mode = snapshot_.channelModes.find(id); mode != snapshot_.channelModes.end()) {
            state.priority = mode->second == ChannelMode::priority;
        }
        if (const auto spec = snapshot_.ifb.find(id); spec != snapshot_.ifb.end()) {
            state.ifb = spec->second;
            state.ifbInput = std::make_unique<float[]>(frameSamples);
            state.ifbRamp = std::make_unique<float[]>(frameSamples);
        }
        if (const auto spec = snapshot_.bridge.find(id); spec != snapshot_.bridge.end()) {
            state.bridge = spec->second;
            if (spec->second.inputChannel) {
                state.bridgeInput = std::make_unique<float[]>(frameSamples);
                state.bridgePass = std::make_unique<float[]>(frameSamples);
            }
        }
        if (const auto was = oldIndex.find(id); was != oldIndex.end()) {
            ChannelState& prior = old[static_cast<std::size_t>(was->second)];
            state.ifbDuckGain = prior.ifbDuckGain;
            state.gateHold = prior.gateHold;
            state.gateArmed = prior.gateArmed;
            state.rxHold = prior.rxHold;
            state.bridgeActive = prior.bridgeActive;
            state.hasBridgeOutput = prior.hasBridgeOutput;
            state.bridgeOutput = std::move(prior.bridgeOutput);
            const auto before = previous.ifb.find(id);
            const bool sameProgram = before == previous.ifb.end()
                                         ? !state.ifb.has_value()
                                         : (state.ifb.has_value() && *state.ifb == before->second);
            if (sameProgram) {
                state.ifbActive = prior.ifbActive;
                state.ifbCapture = prior.ifbCapture;
            }
        }
        if (state.bridge && state.bridge->outputChannel && !state.bridgeOutput) {
            state.bridgeOutput = std::make_unique<float[]>(frameSamples);
        }
        channelIndex_.emplace(id, static_cast<int>(channels_.size()));
        channels_.push_back(std::move(state));
    }
    words_ = bitWords(channels_.size());

    for (std::size_t u = 0; u < users_.size(); ++u) {
        UserState& user = users_[u];
        refreshUserGrants(user);
        user.lastTalk.assign(words_, 0);
        for (const Uuid& id : tails[u]) {
            const int c = channelIndex(id);
            if (c >= 0) {
                setBitIn(user.lastTalk, c);
            }
        }
        user.talker.assign(words_, 0);
        user.heard.assign(words_, 0);
    }

    groups_.clear();
    groupIndex_.clear();
    for (const auto& [id, slots] : snapshot_.groupSlots) {
        Group group;
        group.id = id;
        for (const auto& slot : slots) {
            group.slotChannels.push_back(slot ? channelIndex(*slot) : -1);
        }
        groupIndex_.emplace(id, static_cast<int>(groups_.size()));
        groups_.push_back(std::move(group));
    }

    ifbChannels_.assign(words_, 0);
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        ChannelState& channel = channels_[c];
        if (!channel.ifb) {
            continue;
        }
        setBitIn(ifbChannels_, static_cast<int>(c));
        if (channel.ifb->source) {
            const HostedSource source = *channel.ifb->source;
            ensureUser(source.user);
            channels_[c].ifbSourceUser = userIndex_.at(source.user);
            channels_[c].ifbSourceChannel = channelIndex(source.channel);
        }
    }

    hostedFeeds_.clear();
    for (const auto& [feed, spec] : snapshot_.hostedFeeds) {
        ensureUser(spec.source.user);
        auto& buffer = hostedFeedBuffers_[feed];
        if (!buffer) {
            buffer = std::make_unique<float[]>(frameSamples);
        }
        hostedFeeds_.push_back(HostedFeed{feed, userIndex_.at(spec.source.user), channelIndex(spec.source.channel),
                                          spec.gain, buffer.get()});
    }

    for (ToneState& tone : tones_) {
        tone.channelIndex = channelIndex(tone.channel);
    }
}

std::vector<int> RoutingMatrix::channelsOf(const UserState& user, std::uint16_t mask) const
{
    std::vector<int> result;
    if (user.group < 0) {
        return result;
    }
    const Group& group = groups_[static_cast<std::size_t>(user.group)];
    for (std::size_t k = 0; k < group.slotChannels.size() && k <= 15; ++k) {
        if (((mask >> k) & 1u) != 0 && group.slotChannels[k] >= 0) {
            result.push_back(group.slotChannels[k]);
        }
    }
    return result;
}

void RoutingMatrix::rebuildDerived()
{
    if (ranksDirty_) {
        refreshRanks();
    }
    for (ChannelState& channel : channels_) {
        channel.talkers.clear();
    }
    for (UserState& user : users_) {
        user.group = -1;
        if (user.activeGroup) {
            const auto it = groupIndex_.find(*user.activeGroup);
            if (it != groupIndex_.end()) {
                user.group = it->second;
            }
        }
        std::fill(user.talker.begin(), user.talker.end(), 0);
        std::fill(user.heard.begin(), user.heard.end(), 0);
        user.gains.clear();
    }
    for (std::size_t u = 0; u < users_.size(); ++u) {
        UserState& user = users_[u];
        if (!user.talkMask || user.privateTalk >= 0) {
            continue;
        }
        for (const int c : channelsOf(user, *user.talkMask)) {
            if (!testBit(user.talkAllowed, c)) {
                continue;
            }
            if (!testBit(user.talker, c)) {
                setBitIn(user.talker, c);
                channels_[static_cast<std::size_t>(c)].talkers.push_back(static_cast<int>(u));
            }
            // A talker hears the channel it talks on whenever it may listen to it.
            if (testBit(user.listenAllowed, c)) {
                setBitIn(user.heard, c);
            }
        }
    }
    for (UserState& user : users_) {
        if (!user.listenMask) {
            continue;
        }
        for (const int c : channelsOf(user, *user.listenMask)) {
            if (testBit(user.listenAllowed, c)) {
                setBitIn(user.heard, c);
            }
        }
    }
    for (ChannelState& channel : channels_) {
        std::sort(channel.talkers.begin(), channel.talkers.end(), [this](int a, int b) {
            return users_[static_cast<std::size_t>(a)].nameRank < users_[static_cast<std::size_t>(b)].nameRank;
        });
    }
    for (UserState& user : users_) {
        if (!user.slotTrims || user.group < 0) {
            continue;
        }
        const Group& group = groups_[static_cast<std::size_t>(user.group)];
        std::map<int, float> gains;
        const std::vector<std::int8_t>& trims = *user.slotTrims;
        for (std::size_t k = 0; k < group.slotChannels.size() && k < trims.size(); ++k) {
            if (trims[k] != 0 && group.slotChannels[k] >= 0) {
                gains[group.slotChannels[k]] = DSPConstants::linear(static_cast<float>(trims[k]) / 2.0f);
            }
        }
        user.gains.assign(gains.begin(), gains.end());
    }
    reserveTickStorage();
    clearResults();
}

void RoutingMatrix::finishUpdate()
{
    if (ranksDirty_) {
        rebuildDerived();
    } else {
        clearResults();
    }
}

void RoutingMatrix::clearResults()
{
    mixes_.clear();
    hostedFeedResults_.clear();
    bridgeOutputResults_.clear();
}

void RoutingMatrix::reserveTickStorage()
{
    const std::size_t userCount = users_.size();
    if (userCount > reservedUsers_ || channels_.size() != reservedChannels_) {
        for (ChannelState& channel : channels_) {
            channel.tickTalkers.reserve(userCount);
        }
        priorityScratch_.resize(userCount);
        normalScratch_.resize(userCount);
        priorityStamp_.resize(userCount, 0);
        normalStamp_.resize(userCount, 0);
        priorityList_.reserve(userCount);
        normalList_.reserve(userCount);
        privateCalls_.reserve(userCount * 2);
        voiceSets_.reserve(userCount);
        voices_.reserve(userCount * 8);
        voiceSetCache_.reserve(userCount);
        busCache_.reserve(userCount * 2);
        mixCache_.reserve(userCount);
        rampCache_.reserve(userCount * 2 + channels_.size());
        mixes_.reserve(userCount);
        reservedUsers_ = userCount;
        reservedChannels_ = channels_.size();
    }
    hostedFeedResults_.reserve(hostedFeeds_.size());
    bridgeOutputResults_.reserve(channels_.size());
    present_.assign(words_, 0);
    ifbRamps_.assign(words_, 0);
    openBridges_.assign(words_, 0);
    toneChannels_.assign(words_, 0);
}

// ---------------------------------------------------------------------------
// Operations

void RoutingMatrix::apply(const RoutingSnapshot& incoming)
{
    const RoutingSnapshot next = incoming;  // the argument may be our own snapshot
    const RoutingSnapshot& old = snapshot_;
    for (UserState& user : users_) {
        const std::vector<std::optional<Uuid>>* oldSlots = nullptr;
        const std::vector<std::optional<Uuid>>* newSlots = nullptr;
        if (user.activeGroup) {
            oldSlots = slotsOf(old, *user.activeGroup);
            newSlots = slotsOf(next, *user.activeGroup);
        }
        const bool groupInBoth = oldSlots != nullptr && newSlots != nullptr;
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
        if (user.listenMask) {
            user.listenMask = carryMask(*user.listenMask, old.listenAllowed, next.listenAllowed);
        }
        if (user.slotTrims) {
            std::vector<std::int8_t> trims;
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
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            const Uuid& id = channels_[c].id;
            if (testBit(user.lastTalk, static_cast<int>(c)) && !(containsChannel(old.talkAllowed, user.name, id) &&
                                                                 containsChannel(next.talkAllowed, user.name, id))) {
                user.lastTalk[c / 64] &= ~(std::uint64_t{1} << (c % 64));
            }
        }
    }
    RoutingSnapshot previous = std::move(snapshot_);
    snapshot_ = next;
    indexSnapshot(previous);
    for (UserState& user : users_) {
        if (!user.activeGroup) {
            continue;
        }
        if (snapshot_.groupSlots.count(*user.activeGroup) == 0 ||
            !containsChannel(snapshot_.groupsAllowed, user.name, *user.activeGroup)) {
            user.activeGroup.reset();
        }
    }
    rebuildDerived();
}

void RoutingMatrix::userJoined(const std::string& name)
{
    UserState& user = ensureUser(name);
    const auto startup = snapshot_.startupGroup.find(name);
    user.activeGroup = startup == snapshot_.startupGroup.end() ? std::nullopt : std::optional<Uuid>(startup->second);
    user.talkMask = 0;
    user.listenMask = allSlotsMask;
    rebuildDerived();
}

void RoutingMatrix::userLeft(const std::string& name)
{
    const auto slot = findUserSlot(name);
    if (slot) {
        UserState& user = users_[static_cast<std::size_t>(*slot)];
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
        user.privateTalk = -1;
        for (UserState& other : users_) {
            if (other.privateTalk == *slot) {
                other.privateTalk = -1;
            }
        }
    }
    rebuildDerived();
}

void RoutingMatrix::setActiveGroup(const std::string& name, const Uuid& groupID)
{
    if (snapshot_.groupSlots.count(groupID) == 0 || !containsChannel(snapshot_.groupsAllowed, name, groupID)) {
        return;
    }
    UserState& user = ensureUser(name);
    if (user.activeGroup == groupID) {
        return;
    }
    user.activeGroup = groupID;
    rebuildDerived();
}

std::optional<Uuid> RoutingMatrix::activeGroup(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->activeGroup : std::nullopt;
}

void RoutingMatrix::setTalkSlots(const std::string& name, std::uint16_t mask)
{
    UserState& user = ensureUser(name);
    if (user.talkMask == mask) {
        return;
    }
    user.talkMask = mask;
    rebuildDerived();
}

void RoutingMatrix::setListenSlots(const std::string& name, std::uint16_t mask)
{
    UserState& user = ensureUser(name);
    if (user.listenMask == mask) {
        return;
    }
    user.listenMask = mask;
    rebuildDerived();
}

void RoutingMatrix::setSlotTrims(const std::string& name, const std::vector<std::int8_t>& halfDB)
{
    UserState& user = ensureUser(name);
    if (user.slotTrims == halfDB) {
        return;
    }
    user.slotTrims = halfDB;
    rebuildDerived();
}

void RoutingMatrix::setSlotVolumes(const std::string& name, const std::vector<std::uint8_t>& attenuationsHalfDB)
{
    // At most 24 dB down.
    constexpr std::uint8_t deepestAttenuation = 48;
    std::vector<std::int8_t> trims;
    trims.reserve(attenuationsHalfDB.size());
    for (const std::uint8_t a : attenuationsHalfDB) {
        trims.push_back(static_cast<std::int8_t>(-static_cast<int>(std::min(a, deepestAttenuation))));
    }
    setSlotTrims(name, trims);
}

void RoutingMatrix::setEchoBack(const std::string& name, bool enabled)
{
    ensureUser(name).echoBack = enabled;
    finishUpdate();
}

void RoutingMatrix::setPrivateTalk(const std::string& name, const std::optional<std::string>& target)
{
    if (target) {
        if (*target == name) {
            return;
        }
        const UserState* listener = findUser(*target);
        if (listener == nullptr || !listener->listenMask) {
            return;
        }
        const int targetSlot = userIndex_.at(*target);
        UserState& user = ensureUser(name);
        user.privateTalk = targetSlot;
        user.lastPrivateTarget = targetSlot;
        std::fill(user.lastTalk.begin(), user.lastTalk.end(), 0);
    } else {
        ensureUser(name).privateTalk = -1;
    }
    rebuildDerived();
}

std::optional<std::string> RoutingMatrix::privateTalkTarget(const std::string& name) const
{
    const UserState* user = findUser(name);
    if (user == nullptr || user->privateTalk < 0) {
        return std::nullopt;
    }
    return users_[static_cast<std::size_t>(user->privateTalk)].name;
}

void RoutingMatrix::setPrivateDuck(const std::string& name, int depthDB)
{
    ensureUser(name).privateDuckTarget = depthDB >= 1 ? DSPConstants::linear(static_cast<float>(-depthDB)) : 1.0f;
    finishUpdate();
}

void RoutingMatrix::unlatchAll()
{
    for (UserState& user : users_) {
        if (user.talkMask) {
            user.talkMask = 0;
        }
        std::fill(user.lastTalk.begin(), user.lastTalk.end(), 0);
        user.lastPrivateTarget = -1;
    }
    rebuildDerived();
}

bool RoutingMatrix::isTalking(const std::string& name) const
{
    const UserState* user = findUser(name);
    if (user == nullptr) {
        return false;
    }
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        if (!testBit(user->talker, static_cast<int>(c))) {
            continue;
        }
        if (!hostedSourcesExclusive_) {
            return true;
        }
        const Uuid& id = channels_[c].id;
        bool hosted = false;
        for (const auto& [feed, spec] : snapshot_.hostedFeeds) {
            hosted = hosted || (spec.source.user == name && spec.source.channel == id);
        }
        for (const ChannelState& channel : channels_) {
            const auto& spec = channel.ifb;
            hosted = hosted || (spec && spec->inputChannel < 0 && !channel.ifbCapture && spec->source &&
                                spec->source->user == name && spec->source->channel == id);
        }
        if (!hosted) {
            return true;
        }
    }
    return false;
}

void RoutingMatrix::setTestTone(const Uuid& channel, bool on)
{
    clearResults();
    const auto it =
        std::find_if(tones_.begin(), tones_.end(), [&](const ToneState& t) { return t.channel == channel; });
    if (!on) {
        if (it != tones_.end()) {
            tones_.erase(it);
        }
        return;
    }
    if (it != tones_.end()) {
        it->phase = 0;
        return;
    }
    ToneState tone;
    tone.channel = channel;
    tone.frame = std::make_unique<float[]>(frameSamples);
    tone.channelIndex = channelIndex(channel);
    tones_.push_back(std::move(tone));
}

void RoutingMatrix::excludeHostedSources(std::map<Uuid, std::set<std::string>>& talkers,
                                         const std::set<Uuid>& captureChannels) const
{
    if (!hostedSourcesExclusive_) {
        return;
    }
    for (const auto& [channel, spec] : snapshot_.ifb) {
        if (spec.inputChannel < 0 && captureChannels.count(channel) == 0 && spec.source) {
            if (const auto it = talkers.find(spec.source->channel); it != talkers.end()) {
                it->second.erase(spec.source->user);
            }
        }
    }
    for (const auto& [feed, spec] : snapshot_.hostedFeeds) {
        if (const auto it = talkers.find(spec.source.channel); it != talkers.end()) {
            it->second.erase(spec.source.user);
        }
    }
}

std::map<Uuid, std::set<std::string>> RoutingMatrix::activeChannelTalkers() const
{
    std::map<Uuid, std::set<std::string>> result = channelTalkers();
    excludeHostedSources(result, ifbCaptureChannels());
    std::erase_if(result, [](const auto& entry) { return entry.second.empty(); });
    for (const ChannelState& channel : channels_) {
        if (channel.bridgeActive) {
            result[channel.id].insert(bridgeActivityMarker);
        }
        if (channel.ifbActive) {
            result[channel.id].insert(ifbActivityMarker);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Readers

std::map<std::string, std::uint64_t> RoutingMatrix::mixSignatures() const
{
    std::map<std::string, std::uint64_t> result;
    for (const UserState& user : users_) {
        if (user.signature) {
            result.emplace(user.name, *user.signature);
        }
    }
    return result;
}

std::optional<std::uint64_t> RoutingMatrix::mixSignature(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->signature : std::nullopt;
}

std::map<int, std::vector<float>> RoutingMatrix::hostedFeedFrames() const
{
    std::map<int, std::vector<float>> result;
    for (const HostedFeedFrame& frame : hostedFeedResults_) {
        result[frame.feed].assign(frame.samples, frame.samples + frameSamples);
    }
    return result;
}

std::map<Uuid, std::vector<float>> RoutingMatrix::bridgeOutputs() const
{
    std::map<Uuid, std::vector<float>> result;
    for (const ChannelState& channel : channels_) {
        if (channel.hasBridgeOutput) {
            result[channel.id].assign(channel.bridgeOutput.get(), channel.bridgeOutput.get() + frameSamples);
        }
    }
    return result;
}

std::set<Uuid> RoutingMatrix::bridgeActiveChannels() const
{
    std::set<Uuid> result;
    for (const ChannelState& channel : channels_) {
        if (channel.bridgeActive) {
            result.insert(channel.id);
        }
    }
    return result;
}

std::set<Uuid> RoutingMatrix::ifbActiveChannels() const
{
    std::set<Uuid> result;
    for (const ChannelState& channel : channels_) {
        if (channel.ifbActive) {
            result.insert(channel.id);
        }
    }
    return result;
}

std::set<Uuid> RoutingMatrix::ifbCaptureChannels() const
{
    std::set<Uuid> result;
    for (const ChannelState& channel : channels_) {
        if (channel.ifbCapture) {
            result.insert(channel.id);
        }
    }
    return result;
}

std::optional<std::uint16_t> RoutingMatrix::talkMask(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->talkMask : std::nullopt;
}

std::optional<std::uint16_t> RoutingMatrix::listenMask(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->listenMask : std::nullopt;
}

std::optional<std::vector<std::int8_t>> RoutingMatrix::slotTrims(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->slotTrims : std::nullopt;
}

bool RoutingMatrix::echoBack(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user != nullptr && user->echoBack;
}

std::optional<float> RoutingMatrix::duckGain(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->duckGain : std::nullopt;
}

std::optional<float> RoutingMatrix::privateDuckGain(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->privateDuckGain : std::nullopt;
}

std::optional<float> RoutingMatrix::privateDuckTarget(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? user->privateDuckTarget : std::nullopt;
}

std::optional<float> RoutingMatrix::ifbDuckGain(const Uuid& channel) const
{
    const int c = channelIndex(channel);
    return c < 0 ? std::nullopt : channels_[static_cast<std::size_t>(c)].ifbDuckGain;
}

std::set<Uuid> RoutingMatrix::lastTalkChannels(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? channelSet(user->lastTalk) : std::set<Uuid>{};
}

std::optional<std::string> RoutingMatrix::lastPrivateTarget(const std::string& name) const
{
    const UserState* user = findUser(name);
    if (user == nullptr || user->lastPrivateTarget < 0) {
        return std::nullopt;
    }
    return users_[static_cast<std::size_t>(user->lastPrivateTarget)].name;
}

std::map<Uuid, std::set<std::string>> RoutingMatrix::channelTalkers() const
{
    std::map<Uuid, std::set<std::string>> result;
    for (const ChannelState& channel : channels_) {
        for (const int u : channel.talkers) {
            result[channel.id].insert(users_[static_cast<std::size_t>(u)].name);
        }
    }
    return result;
}

std::map<Uuid, std::set<std::string>> RoutingMatrix::channelListeners() const
{
    std::map<Uuid, std::set<std::string>> result;
    for (const UserState& user : users_) {
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            if (testBit(user.heard, static_cast<int>(c))) {
                result[channels_[c].id].insert(user.name);
            }
        }
    }
    return result;
}

std::set<Uuid> RoutingMatrix::talkerChannels(const std::string& name) const
{
    const UserState* user = findUser(name);
    return user ? channelSet(user->talker) : std::set<Uuid>{};
}

std::map<Uuid, float> RoutingMatrix::channelGains(const std::string& name) const
{
    std::map<Uuid, float> result;
    if (const UserState* user = findUser(name)) {
        for (const auto& [c, gain] : user->gains) {
            result[channels_[static_cast<std::size_t>(c)].id] = gain;
        }
    }
    return result;
}

}  // namespace rudodivo
