/*
 * Mixes one tick of audio for every user with a listen mask, plus the frames sent to bridges and
 * hosted feeds. Input setters only flag users and channels and fill their buffers; mixTick then
 * runs its stages in a fixed order, the earlier ones leaving bit masks, talker lists and frame
 * pointers that the later ones read. Listeners whose sources and gains fold to the same signature
 * share one mixed frame, and voice sets, buses and ramps are shared by key in the same way. The
 * caches and results hold bare pointers into pooled frames and state buffers, so they are good for
 * one tick only. Set keys, duck gains, gate holds and tails are what carries over between ticks.
 */
#include "mix/routing_tick.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mix/decoded_voice_silence.h"
#include "mix/mix_kernels.h"
#include "mix/mix_signature.h"
namespace rudodivo {

namespace {

using mixsignature::fold;
using routingbits::anyBit;
using routingbits::anyCommon;
using routingbits::forCommonBits;
using routingbits::setBit;
using routingbits::testBit;

// Pointers to this frame stand in for silence wherever a source is empty, so the mixing code can
// read a bus without testing it for null and no frame has to be taken and cleared.
alignas(64) constexpr float zeroFrame[mixkernels::frameSamples] = {};

// 2 pi x 1000 Hz / 48000 Hz: the phase step of the 1 kHz test tone.
constexpr double testToneRadiansPerSample = 0.1308996938995747;

constexpr float frameMilliseconds = 20.0f;

bool contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Removes the first match and keeps the order of the rest. An absent value is left alone, so an
// operator who feeds two sources can be struck from the same list twice.
void eraseValue(std::vector<int>& list, int value)
{
    const auto it = std::find(list.begin(), list.end(), value);
    if (it != list.end()) {
        list.erase(it);
    }
}

}  // namespace

// The conversion from decibels runs once, on the first call; later calls return the kept value.
float RoutingTick::bridgeRXActivityFloor()
{
    static const float floor = DSPConstants::linear(DSPConstants::gateCloseThresholdDBFS);
    return floor;
}

// Moves a duck gain one frame along a straight line towards its target. The curve's times cover
// the full span from 1 down to its depth: with a depth of linear 0.1 the span is 0.9, and an
// attack of 100 ms gives steps of 20 * 0.9 / 100 = 0.18, so 1.0 becomes 0.82 after one frame. A
// target nearer than the depth is reached in proportionally less time.
float RoutingTick::rampedGain(float from, float toward, const DSPConstants::DuckCurve& curve, float frameMilliseconds)
{
    // Most listeners' ducks rest where they are; the span below costs a pow.
    if (from == toward) {
        return toward;
    }
    const float span = 1.0f - DSPConstants::linear(curve.depthDB);
    // Written as a negation so that a NaN span also jumps straight to the target, as does a curve
    // that does not lower the gain.
    if (!(span > 0.0f)) {
        return toward;
    }
    const float time = static_cast<float>(toward < from ? curve.attackMilliseconds : curve.releaseMilliseconds);
    // Taking at least one frame as the time avoids a division by zero and limits the step to the
    // whole span, so a very short curve finishes in a single tick.
    const float step = frameMilliseconds * span / std::max(frameMilliseconds, time);
    if (toward < from) {
        // The last step is cut off at the target; the next call then leaves through the equality
        // test at the top.
        return std::max(from - step, toward);
    }
    return std::min(from + step, toward);
}

// Changes a flag through one place so that activityRevision rises only when a value really flips.
// A reader can compare revisions instead of going through every channel, which fails if a flag is
// written directly.
void RoutingTick::setActivityFlag(bool& flag, bool value)
{
    if (flag != value) {
        flag = value;
        ++state_->activityRevision;
    }
}

// Fits the tables and masks to the current users and channels, which mixTick indexes without
// checking. It has to run after the state's users or layout change and before the next mix.
void RoutingTick::prepare()
{
    // A set key is made of who hears which channel at which gain and of the
    // channels themselves: the user's derived tables and the channel table.
    // A new channel table drops every key; a user's new tables drop that
    // user's key only (keptSetKey), so a console signing in does not make
    // the tick key every listener again.
    if (state_->layout != keyedLayout_) {
        // Raising the epoch makes every stored set key stale at once, without touching the table.
        ++setKeyEpoch_;
        keyedLayout_ = state_->layout;
    }
    reserveTickStorage();
    // The results point into frames and buffers of the state as it was, so they are dropped rather
    // than carried across a change.
    clearResults();
}

void RoutingTick::clearResults()
{
    mixes_.clear();
    hostedFeedResults_.clear();
    bridgeOutputResults_.clear();
}

// Grows the per-user tables and never shrinks them. With 100 users reserved, the 101st gives
// max(101, 150) = 150 places, so the next 49 users cause no reallocation.
void RoutingTick::reserveTickStorage()
{
    const std::size_t userCount = state_->users.size();
    // A new layout enters here even when the user count fits, because its channels need room in
    // their own tickTalkers lists; room then stays at the reserved count.
    if (userCount > reservedUsers_ || state_->layout != reservedLayout_) {
        // Room for half as many users again at a time: consoles sign in one
        // by one, and growing to the exact count each time moved every table
        // with every new user.
        const std::size_t room =
            userCount > reservedUsers_ ? std::max(userCount, reservedUsers_ + reservedUsers_ / 2) : reservedUsers_;
        for (RoutingState::Channel& channel : state_->channels) {
            channel.tickTalkers.reserve(room);
        }
        priorityScratch_.resize(room);
        normalScratch_.resize(room);
        // New stamps start at 0, a value stamp_ does not hold while voiceSets is using it, so a
        // new user's entry counts as not yet seen.
        priorityStamp_.resize(room, 0);
        normalStamp_.resize(room, 0);
        priorityList_.reserve(room);
        normalList_.reserve(room);
        privateCalls_.reserve(room * 2);
        voiceSets_.reserve(room);
        voices_.reserve(room * 8);
        voiceSetCache_.reserve(room);
        busCache_.reserve(room * 2);
        mixCache_.reserve(room);
        rampCache_.reserve(room * 2 + state_->channels.size());
        mixes_.reserve(room);
        setKeys_.resize(room, 0);
        setKeyEpochs_.resize(room, 0);
        setKeyRevisions_.resize(room, 0);
        reservedUsers_ = room;
    }
    if (state_->layout != reservedLayout_) {
        // Channel numbers changed: the last tick's channels mean nothing now
        // (the set keys went with the layout).
        lastPresent_.assign(state_->words, 0);
        reservedLayout_ = state_->layout;
    }
    hostedFeedResults_.reserve(state_->hostedFeeds.size());
    bridgeOutputResults_.reserve(state_->channels.size());
    // These four masks are rebuilt during each tick, so clearing them loses nothing. What matters
    // is their size: the bit helpers read them side by side with the users' masks.
    present_.assign(state_->words, 0);
    ifbRamps_.assign(state_->words, 0);
    openBridges_.assign(state_->words, 0);
    toneChannels_.assign(state_->words, 0);
}

// Users without a signature, because they have no listen mask or heard nothing in the last tick,
// are missing from the map rather than listed with zero.
std::map<std::string, std::uint64_t> RoutingTick::mixSignatures() const
{
    std::map<std::string, std::uint64_t> result;
    for (const RoutingState::User& user : state_->users) {
        if (user.signature) {
            result.emplace(user.name, *user.signature);
        }
    }
    return result;
}

// Copies the samples out, so the result outlives the tick's buffers. If two results carry the same
// feed number, the later one replaces the earlier.
std::map<int, std::vector<float>> RoutingTick::hostedFeedFrames() const
{
    std::map<int, std::vector<float>> result;
    for (const HostedFeedFrame& frame : hostedFeedResults_) {
        result[frame.feed].assign(frame.samples, frame.samples + RoutingState::frameSamples);
    }
    return result;
}

// Returns copies, and only for channels that got a bridge frame in the last tick; a missing entry
// means that nothing was sent, not that silence was sent.
std::map<Uuid, std::vector<float>> RoutingTick::bridgeOutputs() const
{
    std::map<Uuid, std::vector<float>> result;
    for (const RoutingState::Channel& channel : state_->channels) {
        if (channel.hasBridgeOutput) {
            result[channel.id].assign(channel.bridgeOutput.get(),
                                      channel.bridgeOutput.get() + RoutingState::frameSamples);
        }
    }
    return result;
}

std::set<Uuid> RoutingTick::bridgeActiveChannels() const
{
    return state_->channelsFlagged(&RoutingState::Channel::bridgeActive);
}

// Passes on the frame index that tickListener recorded together with its pointer. Several entries
// in mixes_ can name the same index, since listeners with equal signatures share a frame.
bool RoutingTick::handOverListenerFrame(const ListenerMix& mix, std::vector<float>& frame)
{
    return frames_.exchange(mix.frame, mix.samples, frame);
}

// Opens a tick's input and must come before the setters below, as it takes back what they flagged.
// Only flags and lengths are reset; old samples stay in the buffers and are kept out of the mix by
// those flags. A user not marked keyed again before mixTick counts as released.
void RoutingTick::beginTickInput()
{
    clearResults();
    for (RoutingState::User& user : state_->users) {
        user.hasFrame = false;
        user.silentFrame = false;
        user.keyed = false;
    }
    for (RoutingState::Channel& channel : state_->channels) {
        channel.hasIfbInput = false;
        channel.ifbInputLength = 0;
        channel.hasBridgeInput = false;
        channel.bridgeInputLength = 0;
    }
}

// Hands out the user's own buffer for the caller to write into. The frame counts as present from
// this moment, so all of it must be filled before mixTick, or samples of an earlier tick are
// heard. The slot is not range checked.
float* RoutingTick::senderFrame(int slot)
{
    RoutingState::User& user = state_->users[static_cast<std::size_t>(slot)];
    user.hasFrame = true;
    user.silentFrame = false;
    return user.frame.get();
}

// Marks a frame as present but silent without writing samples; readers get zeroFrame instead. The
// user still counts as having sent audio, so tails and hosted feeds go on. The later of this call
// and senderFrame decides.
void RoutingTick::setSilentFrame(int slot)
{
    RoutingState::User& user = state_->users[static_cast<std::size_t>(slot)];
    user.hasFrame = true;
    user.silentFrame = true;
}

const float* RoutingTick::frameOf(const RoutingState::User& user)
{
    return user.silentFrame ? zeroFrame : user.frame.get();
}

void RoutingTick::setKeyed(int slot)
{
    state_->users[static_cast<std::size_t>(slot)].keyed = true;
}

// Returns false only for an unknown channel. A known channel is flagged even if it has no buffer,
// and that flag alone sets ifbCapture in the mix. Long input is cut to one frame; short input
// keeps its own length and is not padded here.
bool RoutingTick::setIFBFrame(const Uuid& id, std::span<const float> samples)
{
    const int c = state_->channelIndex(id);
    if (c < 0) {
        return false;
    }
    RoutingState::Channel& channel = state_->channels[static_cast<std::size_t>(c)];
    channel.hasIfbInput = true;
    if (channel.ifbInput) {
        const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(RoutingState::frameSamples));
        std::memcpy(channel.ifbInput.get(), samples.data(), n * sizeof(float));
        channel.ifbInputLength = n;
    }
    return true;
}

// Stricter than setIFBFrame: a channel without a bridge buffer is refused and stays unflagged.
// Length is handled the same way, cut at one frame and otherwise kept.
bool RoutingTick::setBridgeFrame(const Uuid& id, std::span<const float> samples)
{
    const int c = state_->channelIndex(id);
    if (c < 0 || !state_->channels[static_cast<std::size_t>(c)].bridgeInput) {
        return false;
    }
    RoutingState::Channel& channel = state_->channels[static_cast<std::size_t>(c)];
    const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(RoutingState::frameSamples));
    std::memcpy(channel.bridgeInput.get(), samples.data(), n * sizeof(float));
    channel.bridgeInputLength = n;
    channel.hasBridgeInput = true;
    return true;
}

// The order of the stages matters. Talker lists come first because programs and feeds look up
// their sources in them; cleaned frames must exist before any voice is summed; bridge gates are
// settled before the IFB duck asks whether a bridge is open; private calls are grouped before
// listeners read their ranges. Bridge outputs need only talkers, cleaned frames and tones, so they
// can come last.
void RoutingTick::mixTick()
{
    for (RoutingState::User& user : state_->users) {
        user.signature.reset();
    }
    mixes_.clear();
    voices_.clear();
    voiceSets_.clear();
    voiceSetCache_.clear();
    busCache_.clear();
    mixCache_.clear();
    rampCache_.clear();
    // The pool is rewound together with the caches above, which hold pointers into it. A cache
    // entry kept past this point would name a frame that is about to be overwritten.
    frames_.reset();

    tickTalkersAndTails();
    tickProgramsAndFeeds();
    tickCleanFrames();
    tickBridgeInputs();
    tickTestTones();
    tickIFBDucking();
    tickPrivateListeners();
    for (std::size_t u = 0; u < state_->users.size(); ++u) {
        // Users who do not listen are skipped entirely, so their duck gains also stay where they
        // were.
        if (state_->users[u].listenMask) {
            tickListener(static_cast<int>(u));
        }
    }
    tickBridgeOutputs();
}

// Lists who is heard on which channel in this tick. Held keys come from channel.talkers; audio
// that still arrives after the key is let go uses lastTalk, the last non-empty set of channels the
// user talked on.
void RoutingTick::tickTalkersAndTails()
{
    // Tails end with the keyed audio; held talk refreshes them.
    for (RoutingState::User& user : state_->users) {
        // This is the tick in which the audio itself ends. Forgetting the old targets here keeps
        // the user's next keyed audio from being heard where the previous one went.
        if (user.previouslyKeyed && !user.keyed) {
            std::fill(user.lastTalk.begin(), user.lastTalk.end(), 0);
            user.lastPrivateTarget = -1;
        }
        user.previouslyKeyed = user.keyed;
        // Copied only while some talk bit is set, so letting go of the key leaves the last set in
        // place for the tail.
        if (user.keyed && anyBit(user.talker)) {
            std::copy(user.talker.begin(), user.talker.end(), user.lastTalk.begin());
        }
    }
    // Held keys are heard only while the audio is keyed.
    std::fill(present_.begin(), present_.end(), 0);
    for (std::size_t c = 0; c < state_->channels.size(); ++c) {
        RoutingState::Channel& channel = state_->channels[c];
        channel.tickTalkers.clear();
        for (const int t : channel.talkers) {
            if (state_->users[static_cast<std::size_t>(t)].keyed) {
                channel.tickTalkers.push_back(t);
            }
        }
        if (!channel.tickTalkers.empty()) {
            setBit(present_, static_cast<int>(c));
        }
    }
    // Audio still draining after a release is heard where the user last talked.
    for (std::size_t u = 0; u < state_->users.size(); ++u) {
        const RoutingState::User& user = state_->users[u];
        // Only users without a held key get a tail, so this loop does not list again someone who
        // is talking normally. A private talker is kept off the channels; tickPrivateListeners
        // deals with that audio.
        if (!user.keyed || !user.hasFrame || user.privateTalk >= 0 || anyBit(user.talker)) {
            continue;
        }
        // The mask of allowed channels is applied again here, so a permission withdrawn during the
        // tail ends it on that channel at once.
        forCommonBits(user.lastTalk, user.talkAllowed, [&](int c) {
            state_->channels[static_cast<std::size_t>(c)].tickTalkers.push_back(static_cast<int>(u));
            setBit(present_, c);
        });
    }
    // Set keys cover only channels that have talkers, so any change in that set makes all of them
    // stale. A different talker on a channel that already had one needs no new key, because the
    // voice sets are rebuilt in each tick.
    if (present_ != lastPresent_) {
        ++setKeyEpoch_;
        std::copy(present_.begin(), present_.end(), lastPresent_.begin());
    }
}

// Picks each IFB channel's program and the hosted feeds, then takes exclusive sources off the
// party line. Both lookups search tickTalkers for the source, so the removal has to wait until
// they are done.
void RoutingTick::tickProgramsAndFeeds()
{
    for (RoutingState::Channel& channel : state_->channels) {
        setActivityFlag(channel.ifbCapture, channel.hasIfbInput);
        channel.tickIfb = nullptr;
        channel.tickIfbLength = 0;
        if (!channel.ifb) {
            continue;
        }
        // Captured input wins over a user source. If the channel has no input buffer, tickIfb
        // stays null here and the channel counts as having no program in this tick.
        if (channel.hasIfbInput) {
            channel.tickIfb = channel.ifbInput.get();
            channel.tickIfbLength = channel.ifbInputLength;
        } else if (channel.ifbSourceUser >= 0 && channel.ifbSourceChannel >= 0) {
            const RoutingState::User& source = state_->users[static_cast<std::size_t>(channel.ifbSourceUser)];
            // A user source counts only while that user is talking on the source channel, by held
            // key or tail, and has sent a frame.
            if (source.hasFrame &&
                contains(state_->channels[static_cast<std::size_t>(channel.ifbSourceChannel)].tickTalkers,
                         channel.ifbSourceUser)) {
                channel.tickIfb = frameOf(source);
                channel.tickIfbLength = static_cast<std::size_t>(RoutingState::frameSamples);
            }
        }
    }
    hostedFeedResults_.clear();
    for (const RoutingState::HostedFeed& feed : state_->hostedFeeds) {
        const RoutingState::User& source = state_->users[static_cast<std::size_t>(feed.user)];
        if (feed.channel < 0 || !source.hasFrame ||
            !contains(state_->channels[static_cast<std::size_t>(feed.channel)].tickTalkers, feed.user)) {
            continue;
        }
        // At unity gain the result points straight at the sender's frame and saves a copy. Other
        // gains are rendered into the feed's own buffer, leaving the sender's samples untouched
        // for the mix.
        if (feed.gain == 1.0f) {
            hostedFeedResults_.push_back(HostedFeedFrame{feed.feed, frameOf(source)});
        } else {
            mixkernels::scaledCopy(feed.buffer, frameOf(source), feed.gain);
            hostedFeedResults_.push_back(HostedFeedFrame{feed.feed, feed.buffer});
        }
    }
    // An operator who feeds a hosted source is taken out of the party line.
    if (state_->hostedSourcesExclusive) {
        // The removal does not clear the channel's bit in present_. Later stages may therefore
        // meet a present channel with an empty talker list, which simply adds no voices. It also
        // means that the source no longer ducks programs or reaches bridge outputs through that
        // channel.
        for (const RoutingState::Channel& channel : state_->channels) {
            if (channel.ifb && channel.ifb->inputChannel < 0 && !channel.ifbCapture && channel.ifbSourceUser >= 0 &&
                channel.ifbSourceChannel >= 0) {
                eraseValue(state_->channels[static_cast<std::size_t>(channel.ifbSourceChannel)].tickTalkers,
                           channel.ifbSourceUser);
            }
        }
        for (const RoutingState::HostedFeed& feed : state_->hostedFeeds) {
            if (feed.channel >= 0) {
                eraseValue(state_->channels[static_cast<std::size_t>(feed.channel)].tickTalkers, feed.user);
            }
        }
    }
}

// Sets the pointer that later stages mix from: null for no frame, zeroFrame for silence, otherwise
// the user's buffer. The near-silence test is limited to keyed users and those with echo, because
// voices, private calls and echo draw on nobody else. Hosted feeds were taken before this and
// carry the samples as received.
void RoutingTick::tickCleanFrames()
{
    for (RoutingState::User& user : state_->users) {
        if (!user.hasFrame) {
            user.cleaned = nullptr;
            continue;
        }
        if (user.silentFrame) {
            user.cleaned = zeroFrame;
            continue;
        }
        // Near-silence the decoder left behind is mixed as exact zeros.
        const bool clean =
            (user.keyed || user.echoBack) &&
            DecodedVoiceSilence::isNearSilent(std::span<const float>(user.frame.get(), mixkernels::frameSamples));
        user.cleaned = clean ? zeroFrame : user.frame.get();
    }
}

// Decides for each bridged channel whether its input is heard (passes) and whether it shows as
// active. Without a threshold the input is heard at any level and the hold only steadies the
// indicator; with one, the same hold keeps the gate open.
void RoutingTick::tickBridgeInputs()
{
    const float floor = bridgeRXActivityFloor();
    constexpr int hold = DSPConstants::bridgeGateHoldTicks;
    std::fill(openBridges_.begin(), openBridges_.end(), 0);
    for (std::size_t c = 0; c < state_->channels.size(); ++c) {
        RoutingState::Channel& channel = state_->channels[c];
        // A tick without bridge input shows the channel as inactive but leaves the hold counters
        // alone, so a countdown resumes when input returns.
        if (!channel.bridge || !channel.bridge->inputChannel || !channel.hasBridgeInput) {
            setActivityFlag(channel.bridgeActive, false);
            continue;
        }
        const RoutingSnapshot::BridgeSpec& spec = *channel.bridge;
        const float* frame = channel.bridgeInput.get();
        const float peak = mixkernels::peakMagnitude(frame, channel.bridgeInputLength);
        bool passes = false;
        bool active = false;
        if (!spec.gateThreshold) {
            // The loud tick uses up one count itself. With a hold of 3 the counter goes 3, 2, 1,
            // 0, so the channel is active for the loud tick and two quiet ones after it.
            if (peak >= floor) {
                channel.rxHold = hold;
            }
            if (channel.rxHold && *channel.rxHold >= 1) {
                --*channel.rxHold;
                active = true;
            }
            passes = true;
        } else {
            const float threshold = *spec.gateThreshold;
            // Opening and closing levels differ so that a signal hovering near the threshold does
            // not chatter. With a threshold of 0.1 and a hysteresis factor of 0.5, a peak of 0.1
            // arms the gate, 0.07 leaves it as it was and 0.04 disarms it.
            if (peak >= threshold) {
                channel.gateArmed = true;
                channel.gateHold = hold;
            } else if (peak < threshold * DSPConstants::bridgeGateHysteresis) {
                channel.gateArmed = false;
            }
            // The hold is topped up while the gate is armed, so the countdown starts only once it
            // has been disarmed.
            if (channel.gateArmed) {
                channel.gateHold = hold;
            }
            if (channel.gateHold && *channel.gateHold > 0) {
                --*channel.gateHold;
                active = true;
                passes = true;
            }
        }
        setActivityFlag(channel.bridgeActive, active);
        if (passes) {
            // bridgePass is written only for channels that pass; elsewhere it keeps old samples,
            // so readers have to go by openBridges_. The input gain is applied after the gate has
            // measured the raw peak.
            setBit(openBridges_, static_cast<int>(c));
            mixkernels::scaledCopy(channel.bridgePass.get(), frame, spec.inputGain, channel.bridgeInputLength);
        }
    }
}

// Renders the test tones and hangs each on its channel. The phase counts samples and runs on from
// tick to tick, so the sine joins up at frame borders: a period is 48 samples, and sample 12 is
// the first positive peak.
void RoutingTick::tickTestTones()
{
    std::fill(toneChannels_.begin(), toneChannels_.end(), 0);
    for (RoutingState::Channel& channel : state_->channels) {
        // Cleared for all channels before the early return, so a tone that was taken away leaves
        // no pointer behind.
        channel.tone = nullptr;
    }
    if (state_->tones.empty()) {
        return;
    }
    const float amplitude = DSPConstants::linear(DSPConstants::bridgeTestToneDBFS);
    for (RoutingState::Tone& tone : state_->tones) {
        float* out = tone.frame.get();
        for (int i = 0; i < RoutingState::frameSamples; ++i) {
            out[i] = static_cast<float>(std::sin(static_cast<double>(tone.phase + i) * testToneRadiansPerSample)) *
                     amplitude;
        }
        // The phase also advances for a tone without a channel, which keeps it running while it is
        // not heard.
        tone.phase += RoutingState::frameSamples;
        if (tone.channelIndex >= 0) {
            state_->channels[static_cast<std::size_t>(tone.channelIndex)].tone = out;
            setBit(toneChannels_, tone.channelIndex);
        }
    }
}

// Moves each program's duck by one frame and stores it as a ramp that all listeners of the channel
// share. It depends on the final talker lists and on openBridges_, so it follows the stages that
// set them.
void RoutingTick::tickIFBDucking()
{
    constexpr DSPConstants::DuckCurve curve = DSPConstants::duckIFB;
    const float floor = bridgeRXActivityFloor();
    std::fill(ifbRamps_.begin(), ifbRamps_.end(), 0);
    for (std::size_t c = 0; c < state_->channels.size(); ++c) {
        RoutingState::Channel& channel = state_->channels[c];
        // Without a program the duck gain is not moved; it goes on from the same value when the
        // program returns.
        if (!channel.ifb || channel.tickIfb == nullptr) {
            setActivityFlag(channel.ifbActive, false);
            continue;
        }
        float target = 1.0f;
        // Talkers on the channel duck the program even if their frames are silent or missing. A
        // bridge does so only if it is set up to and its gate let audio through in this tick.
        if (!channel.tickTalkers.empty() ||
            (channel.bridge && channel.bridge->ducksIFB && testBit(openBridges_, static_cast<int>(c)))) {
            target = channel.ifb->duckGain;
        }
        const float current = channel.ifbDuckGain.value_or(1.0f);
        const float time = static_cast<float>(target < current ? curve.attackMilliseconds : curve.releaseMilliseconds);
        // The program's duck spans the whole range from 0 to 1.
        const float step = time <= frameMilliseconds ? 1.0f : frameMilliseconds / time;
        // With a release time of 200 ms the step is 20 / 200 = 0.1, so a gain of 0.3 rising to 1
        // becomes 0.4 in this tick. The target bounds the step in both directions.
        const float next = target >= current ? std::min(current + step, target) : std::max(current - step, target);
        channel.ifbDuckGain = next;
        channel.rampStart = current;
        channel.rampEnd = next;
        mixkernels::fillRamp(channel.ifbRamp.get(), current, next);
        setBit(ifbRamps_, static_cast<int>(c));
        const std::size_t n = std::min(channel.tickIfbLength, static_cast<std::size_t>(RoutingState::frameSamples));
        // The program is judged with its duck ramp and gain applied, so one that is ducked far
        // enough shows as inactive although its source still plays.
        setActivityFlag(channel.ifbActive,
                        mixkernels::reachesFloor(channel.tickIfb, channel.ifbRamp.get(), channel.ifb->gain, floor, n));
    }
}

// Groups the private calls by the user called. The list is sorted by target, and each target keeps
// the start and length of its own stretch: the pairs (2,5), (2,7), (4,1) give user 2 a start of 0
// and a count of 2, and user 4 a start of 2 and a count of 1.
void RoutingTick::tickPrivateListeners()
{
    privateCalls_.clear();
    for (std::size_t t = 0; t < state_->users.size(); ++t) {
        const RoutingState::User& talker = state_->users[t];
        if (talker.privateTalk >= 0) {
            if (talker.cleaned != nullptr && talker.keyed) {
                // Callers without a frame are left out here and in the tail case below, which is
                // why tickListener can add a caller's cleaned pointer without testing it.
                privateCalls_.emplace_back(talker.privateTalk, static_cast<int>(t));
            }
        } else if (talker.lastPrivateTarget >= 0 && talker.keyed && talker.cleaned != nullptr &&
                   state_->users[static_cast<std::size_t>(talker.lastPrivateTarget)].listenMask) {
            privateCalls_.emplace_back(talker.lastPrivateTarget, static_cast<int>(t));
        }
    }
    for (RoutingState::User& user : state_->users) {
        // Counts are reset before the early return, or listeners would read the ranges of an
        // earlier tick. privateBegin may stay old, as it has meaning only with a count above zero.
        user.privateCount = 0;
    }
    if (privateCalls_.empty()) {
        return;
    }
    // Callers in name order, so that equal sets of callers sum alike.
    std::sort(privateCalls_.begin(), privateCalls_.end(), [this](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return state_->users[static_cast<std::size_t>(a.second)].nameRank <
               state_->users[static_cast<std::size_t>(b.second)].nameRank;
    });
    for (std::size_t i = 0; i < privateCalls_.size(); ++i) {
        RoutingState::User& target = state_->users[static_cast<std::size_t>(privateCalls_[i].first)];
        if (target.privateCount == 0) {
            target.privateBegin = static_cast<std::uint32_t>(i);
        }
        ++target.privateCount;
    }
}

// Searches the user's gain list, which must be in rising channel order because the search stops at
// the first higher number. A channel that is not listed plays at unity.
float RoutingTick::gainFor(const RoutingState::User& user, int channel) const
{
    for (const auto& [c, gain] : user.gains) {
        if (c == channel) {
            return gain;
        }
        if (c > channel) {
            break;
        }
    }
    return 1.0f;
}

// Folds the channels that are both heard and have talkers, with the user's gain on each. Two users
// who differ only in channels where nobody talks get the same key and so share their voice sets.
std::uint64_t RoutingTick::setKey(const RoutingState::User& user) const
{
    std::uint64_t h = mixsignature::basis;
    forCommonBits(user.heard, present_, [&](int c) {
        h = fold(fold(h, state_->channels[static_cast<std::size_t>(c)].hash), mixsignature::bits(gainFor(user, c)));
    });
    return h;
}

// Keeps the key across ticks and works it out again only when the epoch or the user's own derived
// tables have moved. A change to heard channels or gains that does not raise derivedRevision would
// leave the old key in use.
std::uint64_t RoutingTick::keptSetKey(int slot, const RoutingState::User& user)
{
    const auto index = static_cast<std::size_t>(slot);
    if (setKeyEpochs_[index] != setKeyEpoch_ || setKeyRevisions_[index] != user.derivedRevision) {
        setKeys_[index] = setKey(user);
        setKeyEpochs_[index] = setKeyEpoch_;
        setKeyRevisions_[index] = user.derivedRevision;
    }
    return setKeys_[index];
}

// Turns the heard channels into two lists of voices, priority and normal, and builds them once per
// distinct key in a tick. The reference returned points into voiceSets_, which grows as other keys
// arrive, so tickListener takes a copy.
const RoutingTick::VoiceSets& RoutingTick::voiceSets(const RoutingState::User& user, std::uint64_t key)
{
    if (const std::uint32_t* index = voiceSetCache_.find(key)) {
        return voiceSets_[*index];
    }
    // A fresh stamp marks all scratch entries as unseen without clearing them. When the counter
    // wraps to 0 the tables are wiped and counting restarts at 1, so that old stamps cannot match
    // by chance.
    if (++stamp_ == 0) {
        std::fill(priorityStamp_.begin(), priorityStamp_.end(), 0);
        std::fill(normalStamp_.begin(), normalStamp_.end(), 0);
        stamp_ = 1;
    }
    priorityList_.clear();
    normalList_.clear();
    forCommonBits(user.heard, present_, [&](int c) {
        const RoutingState::Channel& channel = state_->channels[static_cast<std::size_t>(c)];
        const float g = gainFor(user, c);
        std::vector<float>& gains = channel.priority ? priorityScratch_ : normalScratch_;
        std::vector<std::uint32_t>& stamps = channel.priority ? priorityStamp_ : normalStamp_;
        std::vector<int>& list = channel.priority ? priorityList_ : normalList_;
        for (const int t : channel.tickTalkers) {
            const auto i = static_cast<std::size_t>(t);
            // A talker heard on several channels becomes one voice at the highest gain: gains of
            // 0.5 and 0.8 give 0.8, not 1.3. Starting from at least 0 keeps a negative gain from
            // inverting the voice.
            if (stamps[i] != stamp_) {
                stamps[i] = stamp_;
                gains[i] = std::max(0.0f, g);
                list.push_back(t);
            } else {
                gains[i] = std::max(gains[i], g);
            }
        }
    });
    // A talker heard on a priority channel is only a priority voice.
    std::erase_if(normalList_, [this](int t) { return priorityStamp_[static_cast<std::size_t>(t)] == stamp_; });
    const auto byName = [this](int a, int b) {
        return state_->users[static_cast<std::size_t>(a)].nameRank <
               state_->users[static_cast<std::size_t>(b)].nameRank;
    };
    // Sorting by name rank gives the same order whichever channels the voices came from. Both the
    // folded keys and the floating-point sums depend on order, so without this equal sets could
    // get different keys.
    std::sort(priorityList_.begin(), priorityList_.end(), byName);
    std::sort(normalList_.begin(), normalList_.end(), byName);
    VoiceSets sets{};
    // Voices of all sets lie one after another in voices_, and a set is just two ranges in it.
    // Indices are stored rather than pointers, so they hold even if the vector moves.
    sets.priorityBegin = static_cast<std::uint32_t>(voices_.size());
    for (const int t : priorityList_) {
        voices_.push_back(Voice{t, priorityScratch_[static_cast<std::size_t>(t)],
                                state_->users[static_cast<std::size_t>(t)].nameHash});
    }
    sets.priorityCount = static_cast<std::uint32_t>(priorityList_.size());
    sets.normalBegin = static_cast<std::uint32_t>(voices_.size());
    for (const int t : normalList_) {
        voices_.push_back(
            Voice{t, normalScratch_[static_cast<std::size_t>(t)], state_->users[static_cast<std::size_t>(t)].nameHash});
    }
    sets.normalCount = static_cast<std::uint32_t>(normalList_.size());
    // Excluding -1 leaves nobody out, since slots start at 0. This fold serves listeners who are
    // not keyed and so cannot be among the voices.
    sets.foldedVoices = foldVoices(
        foldVoices(mixsignature::basis, sets.priorityBegin, sets.priorityCount, mixsignature::priorityVoicesTag, -1),
        sets.normalBegin, sets.normalCount, mixsignature::normalVoicesTag, -1);
    // Once per set rather than once per distinct mix of its listeners.
    sets.priorityBusKey = busKey(sets.priorityBegin, sets.priorityCount);
    sets.normalBusKey = busKey(sets.normalBegin, sets.normalCount);
    voiceSetCache_.insert(key, static_cast<std::uint32_t>(voiceSets_.size()));
    voiceSets_.push_back(sets);
    return voiceSets_.back();
}

// Carries no tag for the kind of bus, so a priority range and a normal range with the same voices
// and gains share one sum.
std::uint64_t RoutingTick::busKey(std::uint32_t begin, std::uint32_t count) const
{
    std::uint64_t key = mixsignature::basis;
    for (std::uint32_t i = begin; i < begin + count; ++i) {
        key = fold(fold(key, voices_[i].hash), mixsignature::bits(voices_[i].gain));
    }
    return key;
}

// Sums a range of voices once per key and returns the shared frame. The sum includes the
// listener's own voice if it is in the range; tickListener names it for removal, which lets
// talkers and pure listeners use the same bus. Callers must not write to the result.
const float* RoutingTick::busSum(std::uint32_t begin, std::uint32_t count, std::uint64_t key)
{
    if (count == 0) {
        return zeroFrame;
    }
    if (const float* const* cached = busCache_.find(key)) {
        return *cached;
    }
    float* bus = frames_.take();
    mixkernels::fillZero(bus);
    for (std::uint32_t i = begin; i < begin + count; ++i) {
        const RoutingState::User& talker = state_->users[static_cast<std::size_t>(voices_[i].user)];
        if (talker.cleaned != nullptr) {
            mixkernels::addScaled(bus, talker.cleaned, voices_[i].gain * talker.micTrim);
        }
    }
    busCache_.insert(key, bus);
    return bus;
}

// Returns a ramp, or null with the steady gain in constant when the gain does not move. When a
// ramp is returned, constant is left untouched.
const float* RoutingTick::rampFrame(float from, float to, float& constant)
{
    const float step = (to - from) / static_cast<float>(RoutingState::frameSamples);
    if (step == 0.0f) {
        constant = from;
        return nullptr;
    }
    // The key is the two gains themselves, start in the upper half and end in the lower, so a ramp
    // from 0.5 to 1 is distinct from one from 1 to 0.5.
    const std::uint64_t key = (mixsignature::bits(from) << 32) | mixsignature::bits(to);
    if (const float* const* cached = rampCache_.find(key)) {
        return *cached;
    }
    float* ramp = frames_.take();
    mixkernels::fillRamp(ramp, from, to);
    rampCache_.insert(key, ramp);
    return ramp;
}

// Folds a range of voices, leaving out one slot. The tag keeps the two kinds apart: the same voice
// heard as priority and as normal gives different results, even where one of the ranges is empty.
std::uint64_t RoutingTick::foldVoices(std::uint64_t h, std::uint32_t begin, std::uint32_t count, std::uint64_t tag,
                                      int excluding) const
{
    h = fold(h, tag);
    for (std::uint32_t i = begin; i < begin + count; ++i) {
        if (voices_[i].user == excluding) {
            continue;
        }
        h = fold(fold(h, voices_[i].hash), mixsignature::bits(voices_[i].gain));
    }
    return h;
}

// Moves the listener's ducks, folds a signature of everything to be heard, and renders a frame
// only if no earlier listener in this tick had the same one. Whatever affects the sound below must
// also be folded above, or listeners would be given each other's mixes.
void RoutingTick::tickListener(int slot)
{
    static const float priorityDuckTarget = DSPConstants::linear(DSPConstants::duckPriority.depthDB);
    static const float defaultPrivateDuck = DSPConstants::linear(RoutingState::defaultPrivateDuckDB);
    using mixsignature::bits;

    RoutingState::User& user = state_->users[static_cast<std::size_t>(slot)];
    const std::uint64_t key = keptSetKey(slot, user);
    const VoiceSets sets = voiceSets(user, key);
    const bool echo = user.echoBack;
    // The channels heard lie in a table of their own: they are read only when
    // some channel has a program, bridge or tone at all.
    const bool hearsProgram = anyBit(ifbRamps_) && anyCommon(user.heard, ifbRamps_);
    const bool hearsBridge = anyBit(openBridges_) && anyCommon(user.heard, openBridges_);
    const bool hearsTone = anyBit(toneChannels_) && anyCommon(user.heard, toneChannels_);

    // The ducks move for every listener, heard or not.
    const float from = user.duckGain.value_or(1.0f);
    const float to = rampedGain(from, sets.priorityCount > 0 ? priorityDuckTarget : 1.0f, DSPConstants::duckPriority,
                                frameMilliseconds);
    user.duckGain = to;
    const float privateTarget = user.privateCount == 0 ? 1.0f : user.privateDuckTarget.value_or(defaultPrivateDuck);
    const float pfrom = user.privateDuckGain.value_or(1.0f);
    const float pto = rampedGain(pfrom, privateTarget, DSPConstants::duckTalk, frameMilliseconds);
    user.privateDuckGain = pto;

    // With nothing to hear, the listener gets neither a signature nor an entry in mixes_. Users of
    // the results see this as absence, not as a silent frame.
    if (sets.priorityCount == 0 && sets.normalCount == 0 && !echo && user.privateCount == 0 && !hearsProgram &&
        !hearsBridge && !hearsTone) {
        return;
    }

    // The signature: everything that shapes this mix within the tick.
    // Only a keyed listener can be one of its own voices.
    std::uint64_t h = sets.foldedVoices;
    // A keyed listener's own voice is left out of the signature as it is out of the mix. So A, who
    // talks and hears A and B, can share a frame with C, who hears only B, provided that gains,
    // ducks and the rest agree.
    if (user.keyed) {
        h = foldVoices(mixsignature::basis, sets.priorityBegin, sets.priorityCount, mixsignature::priorityVoicesTag,
                       slot);
        h = foldVoices(h, sets.normalBegin, sets.normalCount, mixsignature::normalVoicesTag, slot);
    }
    h = fold(h, mixsignature::privateCallersTag);
    // Callers are folded in name order, as sorted by tickPrivateListeners, so the same callers
    // give the same value.
    for (std::uint32_t i = 0; i < user.privateCount; ++i) {
        h = fold(h, state_->users[static_cast<std::size_t>(privateCalls_[user.privateBegin + i].second)].nameHash);
    }
    h = fold(h, mixsignature::programsTag);
    if (anyBit(state_->ifbChannels)) {
        forCommonBits(user.heard, state_->ifbChannels, [&](int c) {
            const RoutingState::Channel& channel = state_->channels[static_cast<std::size_t>(c)];
            h = fold(fold(h, channel.hash), bits(gainFor(user, c)));
            // The ramp ends are fresh only for channels flagged in this tick; elsewhere they are
            // left from earlier. Without a program, the channel and gain are still folded.
            if (testBit(ifbRamps_, c)) {
                h = fold(fold(h, bits(channel.rampStart)), bits(channel.rampEnd));
            }
        });
    }
    h = fold(h, mixsignature::extraSourcesTag);
    if (hearsBridge || hearsTone) {
        // Visits channels with an open bridge, a tone or both. Bit 3 of word 1 gives channel 1 *
        // 64 + 3 = 67, and any & (any - 1) then clears that bit. The two kinds need no tag,
        // because the masks are the same for all listeners in the tick.
        for (std::size_t w = 0; w < user.heard.size(); ++w) {
            std::uint64_t any = user.heard[w] & (openBridges_[w] | toneChannels_[w]);
            while (any != 0) {
                const int c = static_cast<int>(w * 64) + std::countr_zero(any);
                any &= any - 1;
                const std::uint64_t sourceGain = bits(gainFor(user, c));
                const std::uint64_t hash = state_->channels[static_cast<std::size_t>(c)].hash;
                if (testBit(openBridges_, c)) {
                    h = fold(fold(h, hash), sourceGain);
                }
                if (testBit(toneChannels_, c)) {
                    h = fold(fold(h, hash), sourceGain);
                }
            }
        }
    }
    // Both ends of both ducks count: listeners with the same voices but at different points of a
    // duck need separate frames.
    h = fold(fold(fold(fold(h, bits(from)), bits(to)), bits(pfrom)), bits(pto));
    if (echo) {
        // Echo returns the listener's own voice, so the name goes in and keeps other users from
        // sharing this mix.
        h = fold(fold(h, mixsignature::echoTag), user.nameHash);
    }
    user.signature = h;
    // The signature covers sources and gains but not samples, so a match is valid only within the
    // tick; mixTick empties this cache at the start of each one.
    if (const CachedMix* cached = mixCache_.find(h)) {
        mixes_.push_back(ListenerMix{slot, cached->frame, h, cached->samples});
        return;
    }

    // Bridged inputs and tones of the listener's channels.
    const float* extra = zeroFrame;
    if (hearsBridge || hearsTone) {
        float* bus = frames_.take();
        mixkernels::fillZero(bus);
        forCommonBits(user.heard, openBridges_, [&](int c) {
            mixkernels::addScaled(bus, state_->channels[static_cast<std::size_t>(c)].bridgePass.get(),
                                  gainFor(user, c));
        });
        forCommonBits(user.heard, toneChannels_, [&](int c) {
            mixkernels::addScaled(bus, state_->channels[static_cast<std::size_t>(c)].tone, gainFor(user, c));
        });
        extra = bus;
    }

    mixkernels::ListenerTerms terms{};
    terms.priorityBus = busSum(sets.priorityBegin, sets.priorityCount, sets.priorityBusKey);
    terms.normalBus = busSum(sets.normalBegin, sets.normalCount, sets.normalBusKey);
    terms.extraBus = extra;
    // Mix-minus: the listener's own voice comes out of the shared buses.
    terms.ownForPriority = zeroFrame;
    terms.ownForNormal = zeroFrame;
    terms.ownPriorityGain = 0.0f;
    terms.ownNormalGain = 0.0f;
    // A listener who talks is found at most once across the two ranges, since a priority voice is
    // dropped from the normal list. Without a frame of their own nothing was added to the bus, so
    // nothing has to come out.
    if (user.cleaned != nullptr) {
        for (std::uint32_t i = sets.priorityBegin; i < sets.priorityBegin + sets.priorityCount; ++i) {
            if (voices_[i].user == slot) {
                terms.ownForPriority = user.cleaned;
                // This must be the same product that busSum used when adding the voice. With a
                // gain of 0.5 and a trim of 2 the voice went in at 1.0 and has to come out at 1.0;
                // any difference would leave the talker hearing themselves.
                terms.ownPriorityGain = voices_[i].gain * user.micTrim;
            }
        }
        for (std::uint32_t i = sets.normalBegin; i < sets.normalBegin + sets.normalCount; ++i) {
            if (voices_[i].user == slot) {
                terms.ownForNormal = user.cleaned;
                terms.ownNormalGain = voices_[i].gain * user.micTrim;
            }
        }
    }
    // Private callers at full level, no channel gain and no mix-minus.
    terms.privateBus = zeroFrame;
    if (user.privateCount > 0) {
        float* bus = frames_.take();
        mixkernels::fillZero(bus);
        for (std::uint32_t i = 0; i < user.privateCount; ++i) {
            const RoutingState::User& caller =
                state_->users[static_cast<std::size_t>(privateCalls_[user.privateBegin + i].second)];
            mixkernels::addScaled(bus, caller.cleaned, caller.micTrim);
        }
        terms.privateBus = bus;
    }
    // IFB programs, gliding along their duck ramps.
    terms.programBus = zeroFrame;
    if (hearsProgram) {
        float* bus = frames_.take();
        mixkernels::fillZero(bus);
        forCommonBits(user.heard, ifbRamps_, [&](int c) {
            const RoutingState::Channel& channel = state_->channels[static_cast<std::size_t>(c)];
            mixkernels::addRampedProgram(
                bus, channel.tickIfb, channel.ifbRamp.get(), gainFor(user, c), channel.ifb->gain,
                std::min(channel.tickIfbLength, static_cast<std::size_t>(RoutingState::frameSamples)));
        });
        terms.programBus = bus;
    }
    // Null, not zeroFrame, stands for no echo here, unlike the buses above.
    terms.echoFrame = echo && user.cleaned != nullptr ? user.cleaned : nullptr;
    // A null ramp means that the constant gain written by the same call applies, so the pointer
    // and the gain have to be read together.
    terms.priorityRamp = rampFrame(from, to, terms.priorityGain);
    terms.privateRamp = rampFrame(pfrom, pto, terms.privateGain);

    // The count of frames in use is the index of the frame taken next, and handOverListenerFrame
    // relies on it. No other frame may be taken between these two lines.
    const auto frame = static_cast<std::uint32_t>(frames_.inUse());
    float* out = frames_.take();
    mixkernels::combineListener(out, terms);
    mixCache_.insert(h, CachedMix{frame, out});
    mixes_.push_back(ListenerMix{slot, frame, h, out});
}

// Builds what each bridge sends out: the channel's talkers at their mic trim plus any test tone,
// with no listener gains, ducks or programs. The bridge's own input is not added, so it is not
// sent back.
void RoutingTick::tickBridgeOutputs()
{
    bridgeOutputResults_.clear();
    for (RoutingState::Channel& channel : state_->channels) {
        channel.hasBridgeOutput = false;
        if (!channel.bridge || !channel.bridge->outputChannel) {
            continue;
        }
        float* out = channel.bridgeOutput.get();
        mixkernels::fillZero(out);
        bool any = false;
        for (const int t : channel.tickTalkers) {
            const RoutingState::User& talker = state_->users[static_cast<std::size_t>(t)];
            // Only a talker with a frame makes the output count, though a silent frame is enough.
            // If nobody has one and there is no tone, the channel reports no output at all.
            if (talker.cleaned != nullptr) {
                mixkernels::addScaled(out, talker.cleaned, talker.micTrim);
                any = true;
            }
        }
        if (channel.tone != nullptr) {
            mixkernels::accumulate(out, channel.tone);
            any = true;
        }
        if (any) {
            // Gain and limiting are applied once to the finished sum, so the limit acts on all
            // talkers together.
            mixkernels::scaleAndLimit(out, channel.bridge->outputGain);
            channel.hasBridgeOutput = true;
            // The result points at the channel's own buffer, which the next mix clears and
            // refills, so it has to be used or copied before then.
            bridgeOutputResults_.push_back(BridgeOutputFrame{channel.id, *channel.bridge->outputChannel, out});
        }
    }
}

}  // namespace rudodivo
