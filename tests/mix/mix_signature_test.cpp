// Randomised routings checked against a plain double-precision model of the
// mix: every listener's mix matches the model, listeners with equal
// signatures receive bit-identical mixes, and listeners whose mixes differ
// never share a signature.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "mix/dsp_constants.h"
#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// Drives RoutingMatrix with random routings and audio and compares it, tick by tick, with a simple
// reference mixer. randomRouting draws the set-up, snapshotOf turns it into the snapshot the
// matrix is built from, and modelTick computes the expected mixes from the same Routing. The model
// keeps its duck gains inside that Routing, so it has to run once per tick, in step with mixTick,
// or its ramps drift from those of the matrix. The test then holds the mixes of each pair of
// listeners against their signatures.
constexpr int channelCount = 6;
constexpr int groupCount = 2;
constexpr int userCount = 16;
constexpr int frameLength = 960;

// Talk and listen are bit masks over the ten slots of the group, bit k for slot k, and trims holds
// one value per slot in half decibels, so -12 means -6 dB. The two ducks carry over from one
// modelTick to the next and start at 1, meaning no reduction.
struct Operator {
    std::string name;
    int group = 0;
    std::uint16_t talk = 0;
    std::uint16_t listen = 0;
    std::vector<std::int8_t> trims;
    bool echo = false;
    // Index of the operator called in private, or -1 for none. While it is set, the talk mask puts
    // this operator on no channel.
    int privateTarget = -1;
    int privateDepth = 0;
    float micTrim = 1.0f;
    std::set<int> talkAllowed;
    std::set<int> listenAllowed;
    // model state
    float duck = 1.0f;
    float privateDuck = 1.0f;
};

// Channels, groups and operators are plain indexes here and become ids only at the border to the
// matrix. Set-up and model state share the object, which is why modelTick takes it by non-const
// reference.
struct Routing {
    std::vector<ChannelMode> modes;
    std::vector<std::vector<int>> slots;  // per group, channel index or -1
    std::vector<Operator> ops;
    std::map<int, RoutingSnapshot::IFBSpec> ifb;        // device-input programs
    std::map<int, RoutingSnapshot::BridgeSpec> bridge;  // ungated inputs
    std::set<int> tones;
    std::map<int, float> ifbDuck;
};

// Each call to rng shifts the draws after it, so adding, removing or reordering one changes the
// rest of this routing and the later trials, and with them the counts checked at the end of the
// test.
Routing randomRouting(std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Routing r;
    for (int c = 0; c < channelCount; ++c) {
        const float x = unit(rng);
        r.modes.push_back(x < 0.25f ? ChannelMode::priority
                                    : (x < 0.35f ? ChannelMode::listenOnly : ChannelMode::normal));
    }
    for (int g = 0; g < groupCount; ++g) {
        std::vector<int> slots(10, -1);
        for (int k = 0; k < 10; ++k) {
            if (unit(rng) < 0.6f) {
                // Slots draw their channels independently, so one channel can sit on two slots of
                // a group with different trims. gainOf settles which trim counts.
                slots[static_cast<std::size_t>(k)] = static_cast<int>(rng() % channelCount);
            }
        }
        r.slots.push_back(slots);
    }
    // Operators copy one of a few console profiles, so that many of them
    // hear the same thing and differ only in talk, echo or private calls.
    const std::int8_t trimChoices[] = {0, 0, 0, -6, -12};
    std::vector<Operator> profiles;
    for (int p = 0; p < 3; ++p) {
        Operator op;
        op.group = static_cast<int>(rng() % groupCount);
        for (int k = 0; k < 10; ++k) {
            if (unit(rng) < 0.6f) {
                op.listen = static_cast<std::uint16_t>(op.listen | (1u << k));
            }
            op.trims.push_back(trimChoices[rng() % 5]);
        }
        for (int c = 0; c < channelCount; ++c) {
            if (r.modes[static_cast<std::size_t>(c)] != ChannelMode::listenOnly && unit(rng) < 0.8f) {
                op.talkAllowed.insert(c);
            }
            if (unit(rng) < 0.85f) {
                op.listenAllowed.insert(c);
            }
        }
        op.privateDepth = static_cast<int>(rng() % 20);
        profiles.push_back(op);
    }
    for (int u = 0; u < userCount; ++u) {
        // A copy, so the name, talk mask, echo and mic trim set below belong to this user alone.
        // With 16 users on three profiles, at least six share one, which makes equal signatures
        // possible.
        Operator op = profiles[rng() % profiles.size()];
        op.name = "op" + std::to_string(u);
        if (unit(rng) < 0.4f) {
            for (int k = 0; k < 10; ++k) {
                if (unit(rng) < 0.2f) {
                    op.talk = static_cast<std::uint16_t>(op.talk | (1u << k));
                }
            }
        }
        op.echo = unit(rng) < 0.15f;
        const float trimChoicesDB[] = {0.0f, 0.0f, -3.0f, 3.0f};
        op.micTrim = DSPConstants::linear(trimChoicesDB[rng() % 4]);
        r.ops.push_back(op);
    }
    for (int u = 0; u < userCount; ++u) {
        if (unit(rng) < 0.08f) {
            // The offset runs from 1 to 15, so nobody calls itself: operator 15 with a draw of 14
            // gets (15 + 1 + 14) % 16 = 14, and with a draw of 0 it wraps to 0.
            r.ops[static_cast<std::size_t>(u)].privateTarget =
                static_cast<int>((u + 1 + rng() % (userCount - 1)) % userCount);
        }
    }
    r.ifb[0] = RoutingSnapshot::IFBSpec(0, 0.5f, 0.1f, std::nullopt);
    r.ifb[3] = RoutingSnapshot::IFBSpec(1, 1.0f, 0.0f, std::nullopt);
    // Channel 1 is a bridge as well as a program and ducks its own program, so the model also
    // meets a duck without a talker. There is no gate, so each frame that arrives passes.
    r.bridge[1] = RoutingSnapshot::BridgeSpec(2, 0.7f, std::nullopt, true, 0, 1.0f);
    r.ifb[1] = RoutingSnapshot::IFBSpec(2, 0.8f, 0.2f, std::nullopt);
    r.tones = {2};
    return r;
}

RoutingSnapshot snapshotOf(const Routing& r)
{
    RoutingSnapshot s;
    for (int c = 0; c < channelCount; ++c) {
        s.channelModes[channelID(c)] = r.modes[static_cast<std::size_t>(c)];
    }
    for (int g = 0; g < groupCount; ++g) {
        std::vector<std::optional<Uuid>> slots;
        for (const int c : r.slots[static_cast<std::size_t>(g)]) {
            slots.push_back(c < 0 ? std::nullopt : std::optional<Uuid>(channelID(c)));
        }
        s.groupSlots[groupID(g)] = slots;
        s.groupOrder.push_back(groupID(g));
    }
    for (const Operator& op : r.ops) {
        for (const int c : op.talkAllowed) {
            s.talkAllowed[op.name].insert(channelID(c));
        }
        for (const int c : op.listenAllowed) {
            s.listenAllowed[op.name].insert(channelID(c));
        }
        s.groupsAllowed[op.name] = {groupID(op.group)};
        s.startupGroup[op.name] = groupID(op.group);
        // The model multiplies by 1 in the skipped case, so a user without an entry has to get
        // unity gain from the matrix.
        if (op.micTrim != 1.0f) {
            s.micTrim[op.name] = op.micTrim;
        }
    }
    for (const auto& [c, spec] : r.ifb) {
        s.ifb[channelID(c)] = spec;
    }
    for (const auto& [c, spec] : r.bridge) {
        s.bridge[channelID(c)] = spec;
    }
    return s;
}

// Skips empty slots but keeps repeats: with channel 4 on slots 0 and 2, a mask of 5 returns 4
// twice. modelTick puts the result into sets, so the repeat has no effect.
std::vector<int> selected(const Routing& r, const Operator& op, std::uint16_t mask)
{
    std::vector<int> result;
    const auto& slots = r.slots[static_cast<std::size_t>(op.group)];
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (((mask >> k) & 1u) != 0 && slots[k] >= 0) {
            result.push_back(slots[k]);
        }
    }
    return result;
}

// Voice and keyed hold an entry for every operator, while program and bridgeIn hold only the
// channels that got a frame. modelTick takes a missing channel as no input this tick.
struct TickFrames {
    std::vector<std::vector<float>> voice;  // per operator
    std::vector<bool> keyed;
    std::map<int, std::vector<float>> program;   // per IFB channel
    std::map<int, std::vector<float>> bridgeIn;  // per bridged channel
};

float clampSample(double s)
{
    const double limit = DSPConstants::hardLimitLinear;
    // The negated comparison also catches NaN, for which s < limit is false, so NaN comes out as
    // the positive limit.
    if (!(s < limit)) {
        return static_cast<float>(limit);
    }
    return static_cast<float>(std::max(s, -limit));
}

// The model: one tick, straight from the rules, in double precision.
std::map<int, std::vector<float>> modelTick(Routing& r, const TickFrames& in, int tickIndex)
{
    // The order of the steps matters: first who talks and hears, then the cleaned voices, then the
    // program ducks, which need the talkers, and last each listener's own ducks and samples. Talk
    // masks and private targets stay fixed through a trial, so the model need not follow the tail
    // of a released key.
    const int n = userCount;
    std::vector<std::set<int>> talkers(channelCount);
    std::vector<std::set<int>> heard(static_cast<std::size_t>(n));
    for (int u = 0; u < n; ++u) {
        const Operator& op = r.ops[static_cast<std::size_t>(u)];
        // A private caller is taken off its channels: it is no talker there, and its talk slots no
        // longer make it hear them. Channels in its listen mask are still heard.
        if (op.privateTarget < 0) {
            for (const int c : selected(r, op, op.talk)) {
                if (op.talkAllowed.count(c) != 0) {
                    // Only keyed operators count as talkers, but a talk slot alone is enough to
                    // hear its channel, even with the listen bit off.
                    if (in.keyed[static_cast<std::size_t>(u)]) {
                        talkers[static_cast<std::size_t>(c)].insert(u);
                    }
                    if (op.listenAllowed.count(c) != 0) {
                        heard[static_cast<std::size_t>(u)].insert(c);
                    }
                }
            }
        }
        for (const int c : selected(r, op, op.listen)) {
            if (op.listenAllowed.count(c) != 0) {
                heard[static_cast<std::size_t>(u)].insert(c);
            }
        }
    }
    const auto gainOf = [&](int u, int c) {
        const Operator& op = r.ops[static_cast<std::size_t>(u)];
        float g = 1.0f;
        const auto& slots = r.slots[static_cast<std::size_t>(op.group)];
        for (std::size_t k = 0; k < slots.size(); ++k) {
            // When a channel sits on several slots, the last one with a nonzero trim wins. Trims
            // of -6 on slot 1 and 0 on slot 4 give -3 dB, as a zero never replaces an earlier
            // value.
            if (slots[k] == c && op.trims[k] != 0) {
                g = DSPConstants::linear(static_cast<float>(op.trims[k]) / 2.0f);
            }
        }
        return static_cast<double>(g);
    };
    std::vector<std::vector<double>> clean(static_cast<std::size_t>(n));
    for (int u = 0; u < n; ++u) {
        const auto& v = in.voice[static_cast<std::size_t>(u)];
        bool quiet = true;
        for (const float x : v) {
            // A frame is quiet only when each sample is at or below about -90 dBFS. One louder
            // sample keeps the whole frame as it is.
            quiet = quiet && std::fabs(x) <= 3.1622778e-05f;
        }
        const bool cleans = in.keyed[static_cast<std::size_t>(u)] || r.ops[static_cast<std::size_t>(u)].echo;
        clean[static_cast<std::size_t>(u)].assign(v.begin(), v.end());
        if (cleans && quiet) {
            std::fill(clean[static_cast<std::size_t>(u)].begin(), clean[static_cast<std::size_t>(u)].end(), 0.0);
        }
    }
    // IFB ducks and ramps.
    std::map<int, std::pair<double, double>> ramps;
    for (const auto& [c, spec] : r.ifb) {
        // Without a program frame the duck neither moves nor resets; the next frame carries on
        // from the stored gain.
        if (in.program.count(c) == 0) {
            continue;
        }
        const bool bridgeDucks = r.bridge.count(c) != 0 && r.bridge.at(c).ducksIFB && in.bridgeIn.count(c) != 0;
        const float target = (!talkers[static_cast<std::size_t>(c)].empty() || bridgeDucks) ? spec.duckGain : 1.0f;
        const float current = r.ifbDuck.count(c) != 0 ? r.ifbDuck[c] : 1.0f;
        // The attack step of 1 covers the full range, so a duck is complete within one tick.
        // Release climbs by about 0.133 per tick: from 0.1 it passes 0.233 and 0.367 and is capped
        // at 1 on the seventh.
        const float step = target < current ? 1.0f : 20.0f / 150.0f;
        const float next = target >= current ? std::min(current + step, target) : std::max(current - step, target);
        r.ifbDuck[c] = next;
        ramps[c] = {current, next};
    }
    std::map<int, std::vector<float>> mixes;
    for (int u = 0; u < n; ++u) {
        Operator& op = r.ops[static_cast<std::size_t>(u)];
        std::map<int, double> priority;
        std::map<int, double> normal;
        for (const int c : heard[static_cast<std::size_t>(u)]) {
            // Each map goes from talker to the largest gain among the channels on which the
            // listener hears it, so a talker on two channels is mixed once. The listener's own
            // index stays in and is left out only when samples are summed.
            auto& set = r.modes[static_cast<std::size_t>(c)] == ChannelMode::priority ? priority : normal;
            for (const int t : talkers[static_cast<std::size_t>(c)]) {
                set[t] = std::max(set.count(t) != 0 ? set[t] : 0.0, gainOf(u, c));
            }
        }
        for (const auto& [t, g] : priority) {
            // A talker heard on a priority channel leaves the normal set, or its voice would be
            // added twice.
            normal.erase(t);
        }
        std::vector<int> callers;
        for (int t = 0; t < n; ++t) {
            if (r.ops[static_cast<std::size_t>(t)].privateTarget == u && in.keyed[static_cast<std::size_t>(t)]) {
                callers.push_back(t);
            }
        }
        const float from = op.duck;
        // Both ducks advance before the early exit below, so a listener without a mix still ramps
        // and enters its next mix at the right gain. The priority set can hold the listener
        // itself, whose own priority talk then ducks the normal audio it hears.
        op.duck = RoutingMatrix::rampedGain(from, priority.empty() ? 1.0f : DSPConstants::linear(-14.0f),
                                            DSPConstants::duckPriority, 20.0f);
        const float pfrom = op.privateDuck;
        const float ptarget =
            callers.empty()
                ? 1.0f
                : (op.privateDepth >= 1 ? DSPConstants::linear(static_cast<float>(-op.privateDepth)) : 1.0f);
        op.privateDuck = RoutingMatrix::rampedGain(pfrom, ptarget, DSPConstants::duckTalk, 20.0f);
        std::vector<int> programs;
        std::vector<int> bridges;
        std::vector<int> tones;
        for (const int c : heard[static_cast<std::size_t>(u)]) {
            if (ramps.count(c) != 0) {
                programs.push_back(c);
            }
            if (in.bridgeIn.count(c) != 0) {
                bridges.push_back(c);
            }
            if (r.tones.count(c) != 0) {
                tones.push_back(c);
            }
        }
        // A listener with no source gets no entry, which is not the same as an entry of zeros. A
        // lone talker who hears its own channel is still in normal or priority, so it does get a
        // frame.
        if (priority.empty() && normal.empty() && callers.empty() && !op.echo && programs.empty() && bridges.empty() &&
            tones.empty()) {
            continue;
        }
        std::vector<float> out(frameLength);
        for (int i = 0; i < frameLength; ++i) {
            const auto si = static_cast<std::size_t>(i);
            double p = 0;
            double nb = 0;
            double x = 0;
            double v = 0;
            double f = 0;
            for (const auto& [t, g] : priority) {
                if (t != u) {
                    p += g * r.ops[static_cast<std::size_t>(t)].micTrim * clean[static_cast<std::size_t>(t)][si];
                }
            }
            for (const auto& [t, g] : normal) {
                if (t != u) {
                    nb += g * r.ops[static_cast<std::size_t>(t)].micTrim * clean[static_cast<std::size_t>(t)][si];
                }
            }
            for (const int c : bridges) {
                x += gainOf(u, c) * r.bridge.at(c).inputGain * in.bridgeIn.at(c)[si];
            }
            for (const int c : tones) {
                // The phase counts from the first tick of the trial, 960 samples per tick, so the
                // sine runs on across frame borders. One period is 48 samples.
                const double tone =
                    static_cast<float>(std::sin(static_cast<double>(tickIndex * 960 + i) * 0.1308996938995747)) * 0.1;
                x += gainOf(u, c) * tone;
            }
            for (const int t : callers) {
                v += r.ops[static_cast<std::size_t>(t)].micTrim * clean[static_cast<std::size_t>(t)][si];
            }
            for (const int c : programs) {
                const auto [start, end] = ramps[c];
                // With i + 1 the first sample has already moved 1/960 of the way, and sample 959
                // lands on the new gain, from which the next tick starts.
                const double g = start + (end - start) * (i + 1) / 960.0;
                f += gainOf(u, c) * g * r.ifb.at(c).gain * in.program.at(c)[si];
            }
            const double a = from + (op.duck - from) * (i + 1) / 960.0;
            const double b = pfrom + (op.privateDuck - pfrom) * (i + 1) / 960.0;
            // The priority duck a lowers normal voices, bridge inputs and tones; the private duck
            // b lowers those together with priority voices and programs. Private calls stay
            // outside both, and so does the echo added next.
            double s = v + b * (a * (nb + x) + p + f);
            if (op.echo) {
                s += clean[static_cast<std::size_t>(u)][si];
            }
            out[si] = clampSample(s);
        }
        mixes[u] = out;
    }
    return mixes;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    }
    return d;
}

TEST(MixSignatureTest, RandomRoutingsMatchTheModelAndSignaturesSeparateExactlyTheDistinctMixes)
{
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<float> sample(-0.3f, 0.3f);
    int comparedPairs = 0;
    int sharedSignatures = 0;
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Routing routing = randomRouting(rng);
        RoutingMatrix matrix(snapshotOf(routing), false);
        for (const Operator& op : routing.ops) {
            matrix.userJoined(op.name);
            matrix.setTalkSlots(op.name, op.talk);
            matrix.setListenSlots(op.name, op.listen);
            matrix.setSlotTrims(op.name, op.trims);
            matrix.setEchoBack(op.name, op.echo);
            matrix.setPrivateDuck(op.name, op.privateDepth);
        }
        for (const Operator& op : routing.ops) {
            // Private calls wait for a second pass, when every operator has joined, since the
            // target can have a higher index than the caller.
            if (op.privateTarget >= 0) {
                matrix.setPrivateTalk(op.name, routing.ops[static_cast<std::size_t>(op.privateTarget)].name);
            }
        }
        for (const int c : routing.tones) {
            matrix.setTestTone(channelID(c), true);
        }
        std::vector<bool> lastKeyed(routing.ops.size(), false);
        for (int tickIndex = 0; tickIndex < 12; ++tickIndex) {
            SCOPED_TRACE("tick " + std::to_string(tickIndex));
            // Halfway, the trims of every other operator change while the
            // same operators talk: only the update can tell the tick that
            // what it kept from the tick before is stale.
            const bool trimsChange = tickIndex == 6;
            if (trimsChange) {
                for (std::size_t o = 0; o < routing.ops.size(); o += 2) {
                    Operator& op = routing.ops[o];
                    for (std::int8_t& trim : op.trims) {
                        // Zero becomes -12, or -6 dB, and any other value becomes 0, so each slot
                        // of these operators changes.
                        trim = trim == 0 ? -12 : 0;
                    }
                    matrix.setSlotTrims(op.name, op.trims);
                }
            }
            TickFrames in;
            RoutingMatrix::FrameMap frames;
            std::unordered_set<std::string> keyed;
            for (std::size_t o = 0; o < routing.ops.size(); ++o) {
                const Operator& op = routing.ops[o];
                // Some senders deliver the same audio, some decoded silence.
                std::vector<float> v(frameLength);
                const int kind = static_cast<int>(rng() % 6);
                for (float& x : v) {
                    // Kind 0 is cleaned to zeros, kind 1 is the same constant for each sender, and
                    // the rest is noise. Equal audio from two senders can give two mixes the same
                    // samples though they hold different voices, so the test does not demand equal
                    // signatures for equal mixes.
                    x = kind == 0 ? 1e-6f : (kind == 1 ? 0.05f : sample(rng));
                }
                const bool drawnKeyed = rng() % 3 != 0;
                const bool isKeyed = trimsChange ? lastKeyed[o] : drawnKeyed;
                lastKeyed[o] = isKeyed;
                in.voice.push_back(v);
                in.keyed.push_back(isKeyed);
                frames[op.name] = v;
                if (isKeyed) {
                    keyed.insert(op.name);
                }
            }
            RoutingMatrix::ChannelFrameMap programs;
            RoutingMatrix::ChannelFrameMap bridges;
            for (const auto& [c, spec] : routing.ifb) {
                if (rng() % 4 != 0) {
                    std::vector<float> v(frameLength);
                    for (float& x : v) {
                        x = sample(rng);
                    }
                    in.program[c] = v;
                    programs[channelID(c)] = v;
                }
            }
            for (const auto& [c, spec] : routing.bridge) {
                if (rng() % 3 != 0) {
                    std::vector<float> v(frameLength);
                    for (float& x : v) {
                        x = sample(rng);
                    }
                    in.bridgeIn[c] = v;
                    bridges[channelID(c)] = v;
                }
            }
            const auto expected = modelTick(routing, in, tickIndex);
            const auto actual = matrix.mixTick(frames, keyed, programs, bridges);
            ASSERT_EQ(actual.size(), expected.size());
            for (const auto& [u, mix] : expected) {
                const std::string& name = routing.ops[static_cast<std::size_t>(u)].name;
                ASSERT_EQ(actual.count(name), 1u) << name;
                ASSERT_LT(maxDifference(actual.at(name), mix), 2e-5) << name;
            }
            const auto signatures = matrix.mixSignatures();
            ASSERT_EQ(signatures.size(), expected.size());
            for (const auto& [u, mixU] : expected) {
                for (const auto& [v, mixV] : expected) {
                    if (u >= v) {
                        continue;
                    }
                    const std::string& nu = routing.ops[static_cast<std::size_t>(u)].name;
                    const std::string& nv = routing.ops[static_cast<std::size_t>(v)].name;
                    ++comparedPairs;
                    if (signatures.at(nu) == signatures.at(nv)) {
                        ++sharedSignatures;
                        // Equal signatures promise the same bits, so no tolerance applies here,
                        // unlike in the comparison with the model.
                        EXPECT_EQ(std::memcmp(actual.at(nu).data(), actual.at(nv).data(), frameLength * sizeof(float)),
                                  0)
                            << nu << " and " << nv << " share a signature but not their samples";
                    }
                    // Each mix lies within 2e-5 of its model, so models more than 1e-4 apart mean
                    // real mixes at least 6e-5 apart, and a shared signature would be wrong.
                    // Smaller differences are not judged.
                    if (maxDifference(mixU, std::vector<float>(mixV.begin(), mixV.end())) > 1e-4) {
                        EXPECT_NE(signatures.at(nu), signatures.at(nv)) << nu << " and " << nv << " differ";
                    }
                }
            }
        }
    }
    // The routings must exercise sharing as well as separation.
    EXPECT_GT(sharedSignatures, 50);
    EXPECT_GT(comparedPairs - sharedSignatures, 1000);
}

}  // namespace
}  // namespace rudodivo
