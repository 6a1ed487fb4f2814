// Exact-sample checks of the 20 ms mix with constant-valued frames.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "mix/dsp_constants.h"
#include "mix/routing_inspector.h"
#include "mix/routing_matrix.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;
using Mixes = std::map<std::string, std::vector<float>>;

// Feeds constant-valued frames through mixTick and checks the resulting samples, ducks and
// activity sets, mostly by exact equality. The fixture joins four users to a PartyLine snapshot; a
// test then sets slots or applies a changed snapshot and calls tick, which keys the listed senders
// and returns a mix for each listener that has a source. Ducks, holds and talk tails live in the
// matrix between ticks, so the number and order of tick calls within a test are part of what it
// checks.
constexpr float limit = DSPConstants::hardLimitLinear;

// matrix is built from line and names, so it must stay declared below both. Joined users already
// hear A, B and P without a setListenSlots call, and the tests make that call only to narrow it.
class MixTickTest : public ::testing::Test {
protected:
    PartyLine line;
    std::vector<std::string> names{"anna", "bert", "cara", "dave"};
    RoutingMatrix matrix{line.snapshot(names), false};

    void SetUp() override
    {
        for (const std::string& name : names) {
            matrix.userJoined(name);
        }
    }

    // One tick: the given senders are keyed with constant frames, everyone
    // else sends silence without the key.
    Mixes tick(const std::map<std::string, float>& talking, const RoutingMatrix::ChannelFrameMap& ifb = {},
               const RoutingMatrix::ChannelFrameMap& bridge = {})
    {
        // A name listed with level 0 is keyed silence, which differs from a name left out: only
        // listed names are keyed. Names outside the fixture are ignored.
        RoutingMatrix::FrameMap frames;
        std::unordered_set<std::string> keyed;
        for (const std::string& name : names) {
            const auto it = talking.find(name);
            frames[name] = constantFrame(it == talking.end() ? 0.0f : it->second);
            if (it != talking.end()) {
                keyed.insert(name);
            }
        }
        return matrix.mixTick(frames, keyed, ifb, bridge);
    }
};

// There is no tolerance, so expected values must be computed with float operations that round like
// those of the mix. A failed ASSERT leaves just this helper, and the calling test goes on.
void expectConstant(const std::vector<float>& mix, float value)
{
    ASSERT_EQ(mix.size(), 960u);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        ASSERT_EQ(mix[i], value) << "sample " << i;
    }
}

// Anna and bert each hear the sum minus their own voice, and the two pure listeners hear 0.25 +
// 0.125 = 0.375. These values are exact in binary.
TEST_F(MixTickTest, TalkersNeverHearThemselves)
{
    matrix.setTalkSlots("anna", slotA);
    matrix.setTalkSlots("bert", slotA);
    const Mixes mixes = tick({{"anna", 0.25f}, {"bert", 0.125f}});
    expectConstant(mixes.at("anna"), 0.125f);
    expectConstant(mixes.at("bert"), 0.25f);
    expectConstant(mixes.at("cara"), 0.375f);
    expectConstant(mixes.at("dave"), 0.375f);
    const auto signatures = matrix.mixSignatures();
    EXPECT_EQ(signatures.at("cara"), signatures.at("dave"));
    EXPECT_NE(signatures.at("anna"), signatures.at("bert"));
    EXPECT_NE(signatures.at("anna"), signatures.at("cara"));
    // cara and dave share one frame.
    const float* shared = nullptr;
    for (const auto& mix : matrix.listenerMixes()) {
        if (matrix.userName(mix.userSlot) == "cara" || matrix.userName(mix.userSlot) == "dave") {
            if (shared == nullptr) {
                shared = mix.samples;
            }
            EXPECT_EQ(mix.samples, shared);
        }
    }
}

// Anna hears a channel whose only voice is her own, so she gets a silent frame and a signature.
// Dave has no source and gets neither, yet his duck can still be read and rests at 1.
TEST_F(MixTickTest, LoneTalkerGetsSilenceWithASignatureAndDeafListenerGetsNothing)
{
    matrix.setTalkSlots("anna", slotA);
    matrix.setListenSlots("anna", 0);  // still hears A because it talks there
    matrix.setListenSlots("dave", 0);  // hears nothing
    const Mixes mixes = tick({{"anna", 0.5f}});
    expectConstant(mixes.at("anna"), 0.0f);
    expectConstant(mixes.at("bert"), 0.5f);
    EXPECT_EQ(mixes.count("dave"), 0u);
    EXPECT_TRUE(RoutingInspector(matrix).mixSignature("anna").has_value());
    EXPECT_FALSE(RoutingInspector(matrix).mixSignature("dave").has_value());
    EXPECT_EQ(RoutingInspector(matrix).duckGain("dave"), 1.0f);
}

// The talk slot alone is not enough: with an empty key set nobody gets a mix, not even anna, who
// holds the slot.
TEST_F(MixTickTest, HeldTalkWithoutKeyedAudioIsNotHeard)
{
    matrix.setTalkSlots("anna", slotA);
    RoutingMatrix::FrameMap frames{{"anna", constantFrame(0.5f)}, {"bert", constantFrame(0.0f)}};
    const Mixes mixes = matrix.mixTick(frames, std::unordered_set<std::string>{}, {}, {});
    EXPECT_TRUE(mixes.empty());
}

TEST_F(MixTickTest, PriorityTalkDucksNormalChannelsAtItsDepthAndTimes)
{
    matrix.setTalkSlots("anna", slotP);
    matrix.setTalkSlots("bert", slotA);
    const float depth = DSPConstants::linear(-14.0f);
    const float span = 1.0f - depth;

    // Tick 1: the attack of 20 ms takes the whole span in one frame, gliding
    // across the samples.
    Mixes mixes = tick({{"anna", 0.5f}, {"bert", 0.25f}});
    EXPECT_EQ(RoutingInspector(matrix).duckGain("cara"), depth);
    // This reference points into mixes and must not be used once the next tick replaces the map.
    const std::vector<float>& first = mixes.at("cara");
    float a = 1.0f;
    const float d = (depth - 1.0f) / 960.0f;
    for (std::size_t i = 0; i < 960; ++i) {
        // The ramp is built by repeated addition, since start + i * d can round differently and
        // the comparison is exact. The step comes before the use, so sample 0 is already one step
        // down.
        a = a + d;
        // The grouping is private duck times (priority duck times (normal voices + other inputs) +
        // priority voices + programs). Float addition is not associative, so regrouping could
        // break the equality.
        ASSERT_EQ(first[i], 1.0f * (a * (0.25f + 0.0f) + 0.5f + 0.0f)) << i;
    }
    // Tick 2: settled.
    mixes = tick({{"anna", 0.5f}, {"bert", 0.25f}});
    expectConstant(mixes.at("cara"), depth * 0.25f + 0.5f);
    // The priority talker hears the normal channel ducked, and not itself.
    expectConstant(mixes.at("anna"), depth * 0.25f);
    // bert is a normal voice, ducked by anna's priority talk.
    expectConstant(mixes.at("bert"), 0.5f);

    // Release: 100 ms for the full span, so span/5 per frame.
    const float step = 20.0f * span / 100.0f;
    float expected = depth;
    for (int t = 0; t < 6; ++t) {
        tick({{"bert", 0.25f}});
        expected = std::min(expected + step, 1.0f);
        EXPECT_EQ(RoutingInspector(matrix).duckGain("cara"), expected) << "release tick " << t;
    }
    EXPECT_EQ(RoutingInspector(matrix).duckGain("cara"), 1.0f);
    expectConstant(tick({{"bert", 0.25f}}).at("cara"), 0.25f);
}

TEST_F(MixTickTest, PriorityVoiceTakesPrecedenceOverNormalAndLargestGain)
{
    // cara hears anna on P at 0 dB and on A at -6 dB: a priority voice at 1.0 only.
    matrix.setTalkSlots("anna", slotP | slotA);
    // Trims follow the slots A, B, P in half decibels, so -12 puts A at -6 dB. Adding both paths
    // would give cara more than 0.5.
    matrix.setSlotTrims("cara", {-12, 0, 0});
    Mixes mixes = tick({{"anna", 0.5f}});
    mixes = tick({{"anna", 0.5f}});
    expectConstant(mixes.at("cara"), 0.5f);
    // Two normal channels at 0.5 and 0.25: mixed once, at 0.5.
    matrix.setTalkSlots("anna", slotA | slotB);
    // B at -12 dB is the quieter path. The larger gain wins, giving about 0.501 * 0.5 = 0.251,
    // where a sum of both would give 0.376.
    matrix.setSlotTrims("cara", {-12, -24});
    const float half = DSPConstants::linear(-6.0f);
    for (int t = 0; t < 7; ++t) {  // the duck of the first part settles back to 1
        mixes = tick({{"anna", 0.5f}});
    }
    EXPECT_EQ(RoutingInspector(matrix).duckGain("cara"), 1.0f);
    EXPECT_EQ(RoutingInspector(matrix).channelGains("cara").at(line.a), half);
    expectConstant(mixes.at("cara"), half * 0.5f);
}

TEST_F(MixTickTest, PrivateTalkReachesOnlyItsTargetAndDucksItsOtherAudio)
{
    matrix.setTalkSlots("anna", slotA);
    matrix.setTalkSlots("bert", slotA);
    matrix.setPrivateTalk("anna", std::string("cara"));
    const float target = DSPConstants::linear(-12.0f);
    const float span = 1.0f - DSPConstants::linear(-14.0f);
    // The speed follows from the -14 dB span though the target is -12 dB: about 0.320 per tick, so
    // the gain goes 1, 0.680, 0.360 and then stops at the target, 0.251.
    const float step = 20.0f * span / 50.0f;

    Mixes mixes = tick({{"anna", 0.5f}, {"bert", 0.25f}});
    expectConstant(mixes.at("dave"), 0.25f);  // no anna on the channel
    // Bert's own talk still counts as a source, so he has an entry, but with anna off the channel
    // it holds only zeros.
    expectConstant(mixes.at("bert"), 0.0f);
    float expected = std::max(1.0f - step, target);
    EXPECT_EQ(RoutingInspector(matrix).privateDuckGain("cara"), expected);
    for (int t = 0; t < 3; ++t) {
        mixes = tick({{"anna", 0.5f}, {"bert", 0.25f}});
        expected = std::max(expected - step, target);
        EXPECT_EQ(RoutingInspector(matrix).privateDuckGain("cara"), expected);
    }
    EXPECT_EQ(expected, target);
    // Private at full level; the channel ducked by the private duck.
    expectConstant(mixes.at("cara"), 0.5f + target * (1.0f * (0.25f + 0.0f) + 0.0f + 0.0f));

    // A listener's own depth.
    matrix.setPrivateDuck("cara", 6);
    for (int t = 0; t < 4; ++t) {
        mixes = tick({{"anna", 0.5f}, {"bert", 0.25f}});
    }
    EXPECT_EQ(RoutingInspector(matrix).privateDuckGain("cara"), DSPConstants::linear(-6.0f));

    // Ending private talk with the key released while the audio still
    // drains: the target keeps hearing it, no channel does; unkeyed, it is gone.
    matrix.setTalkSlots("anna", 0);
    matrix.setPrivateTalk("anna", std::nullopt);
    mixes = tick({{"anna", 0.5f}, {"bert", 0.25f}});
    EXPECT_GT(mixes.at("cara")[959], 0.5f);
    expectConstant(mixes.at("dave"), 0.25f);
    tick({{"bert", 0.25f}});
    EXPECT_FALSE(RoutingInspector(matrix).lastPrivateTarget("anna").has_value());
    mixes = tick({{"anna", 0.5f}, {"bert", 0.25f}});
    // Bert alone can add at most 0.25, so a value below 0.5 shows that anna's voice is gone.
    EXPECT_LT(mixes.at("cara")[959], 0.5f);
    expectConstant(mixes.at("dave"), 0.25f);

    // Clearing private talk restores the talk of a still-held key.
    matrix.setTalkSlots("anna", slotA);
    matrix.setPrivateTalk("anna", std::string("cara"));
    matrix.setPrivateTalk("anna", std::nullopt);
    expectConstant(tick({{"anna", 0.5f}, {"bert", 0.25f}}).at("dave"), 0.75f);
}

// The first tick puts anna on A, the second still carries her there with the slots cleared, and
// the tick without her key ends the tail. Keying again does not bring it back, so bert is left
// without a source.
TEST_F(MixTickTest, TalkTailIsHeardWhereTheUserLastTalkedUntilKeyedAudioEnds)
{
    matrix.setTalkSlots("anna", slotA);
    tick({{"anna", 0.5f}});
    matrix.setTalkSlots("anna", 0);  // key released, audio still draining
    Mixes mixes = tick({{"anna", 0.5f}});
    expectConstant(mixes.at("bert"), 0.5f);
    tick({});  // keyed audio ended: tail gone
    EXPECT_TRUE(RoutingInspector(matrix).lastTalkChannels("anna").empty());
    mixes = tick({{"anna", 0.5f}});
    EXPECT_EQ(mixes.count("bert"), 0u);
}

TEST_F(MixTickTest, IFBDucksUnderTalkAndReleasesOverSevenAndAHalfTicks)
{
    RoutingSnapshot s = line.snapshot(names);
    s.ifb[line.a] = RoutingSnapshot::IFBSpec(0, 0.5f, 0.1f, std::nullopt);
    matrix.apply(s);
    const RoutingMatrix::ChannelFrameMap program{{line.a, constantFrame(0.4f)}};

    Mixes mixes = tick({}, program);
    expectConstant(mixes.at("cara"), 0.2f);
    EXPECT_EQ(RoutingInspector(matrix).ifbActiveChannels(), std::set<Uuid>{line.a});
    EXPECT_EQ(matrix.activeChannelTalkers().at(line.a), std::set<std::string>{RoutingMatrix::ifbActivityMarker});

    // A talker keys: the duck is immediate (attack 10 ms), gliding within the frame.
    matrix.setTalkSlots("anna", slotA);
    mixes = tick({{"anna", 0.25f}}, program);
    EXPECT_EQ(RoutingInspector(matrix).ifbDuckGain(line.a), 0.1f);
    // After one of 960 steps the duck has fallen from 1 to about 0.999, which moves the program by
    // only 0.0002. By the last sample the program is at 0.4 * 0.5 * 0.1 = 0.02.
    EXPECT_NEAR(mixes.at("cara")[0], 0.25f + 0.2f, 1e-3f);
    EXPECT_NEAR(mixes.at("cara")[959], 0.25f + 0.02f, 1e-5f);
    mixes = tick({{"anna", 0.25f}}, program);
    expectConstant(mixes.at("cara"), 0.25f + ((1.0f * 0.1f) * 0.5f) * 0.4f);

    // Release: 20/150 of full scale per tick.
    float expected = 0.1f;
    int ticks = 0;
    while (expected < 1.0f) {
        tick({}, program);
        expected = std::min(expected + 20.0f / 150.0f, 1.0f);
        EXPECT_EQ(RoutingInspector(matrix).ifbDuckGain(line.a), expected);
        ++ticks;
    }
    // The climb from 0.1 to 1 is 0.9, and 0.9 / 0.133 is 6.75, so the seventh tick reaches the
    // cap. The full range from 0 would take 7.5.
    EXPECT_EQ(ticks, 7);
    // No program frame: the duck is frozen and nothing is heard of it.
    mixes = tick({{"anna", 0.25f}});
    // Anna talks again, which would have cut the gain to 0.1 had a program frame arrived.
    EXPECT_EQ(RoutingInspector(matrix).ifbDuckGain(line.a), 1.0f);
    expectConstant(mixes.at("cara"), 0.25f);
}

TEST_F(MixTickTest, HostedIFBSourcePlaysOnlyWhileItsOperatorTalksThere)
{
    RoutingSnapshot s = line.snapshot(names);
    // B takes its program from anna's voice on A. Cara listens to B alone, so the 0.25 can reach
    // her only that way, and nobody talks on B, so the duck gain of 0 stays out of play.
    s.ifb[line.b] = RoutingSnapshot::IFBSpec(-1, 1.0f, 0.0f, HostedSource("anna", line.a));
    matrix.apply(s);
    matrix.setListenSlots("cara", slotB);
    matrix.setTalkSlots("anna", slotA);
    Mixes mixes = tick({{"anna", 0.25f}});
    expectConstant(mixes.at("cara"), 0.25f);
    matrix.setTalkSlots("anna", 0);
    // This tick without a key ends the tail; otherwise the next keyed frame would still count as
    // talk on A.
    tick({});
    mixes = tick({{"anna", 0.25f}});
    EXPECT_EQ(mixes.count("cara"), 0u);
}

TEST_F(MixTickTest, GatedBridgeInputTimeline)
{
    RoutingSnapshot s = line.snapshot(names);
    s.bridge[line.b] = RoutingSnapshot::BridgeSpec(0, 1.0f, 0.1f, false, std::nullopt, 1.0f);
    matrix.apply(s);
    std::vector<bool> passed;
    std::vector<float> peaks{0.2f, 0.07f};
    // The first two peaks stay, and 58 values of 0.04 fill up the 60 ticks. Only 0.2 reaches the
    // threshold of 0.1; the lower peaks pass while the gate holds, up to tick 50.
    peaks.resize(60, 0.04f);
    for (const float peak : peaks) {
        const Mixes mixes = tick({}, {}, {{line.b, constantFrame(peak)}});
        const bool heard = mixes.count("cara") != 0;
        if (heard) {
            expectConstant(mixes.at("cara"), peak);
        }
        EXPECT_EQ(matrix.bridgeActiveChannels().count(line.b) != 0, heard);
        passed.push_back(heard);
    }
    for (std::size_t t = 0; t < passed.size(); ++t) {
        EXPECT_EQ(passed[t], t < 51) << "tick " << t;
    }
    // Reaching the threshold again re-arms the gate.
    EXPECT_EQ(tick({}, {}, {{line.b, constantFrame(0.1f)}}).count("cara"), 1u);
}

TEST_F(MixTickTest, UngatedBridgePassesAlwaysAndCountsActiveForFiftyTicksAfterSignal)
{
    RoutingSnapshot s = line.snapshot(names);
    s.bridge[line.b] = RoutingSnapshot::BridgeSpec(0, 0.5f, std::nullopt, true, std::nullopt, 1.0f);
    s.ifb[line.b] = RoutingSnapshot::IFBSpec(1, 1.0f, 0.0f, std::nullopt);
    matrix.apply(s);
    // About 0.003, enough to count as signal. That tick and the 49 silent ones after it are
    // active, 50 in all, and the next one is not.
    const float loud = DSPConstants::linear(-50.0f);
    Mixes mixes = tick({}, {}, {{line.b, constantFrame(0.0f)}});
    expectConstant(mixes.at("cara"), 0.0f);  // a silent input still passes
    EXPECT_TRUE(matrix.bridgeActiveChannels().empty());
    tick({}, {}, {{line.b, constantFrame(loud)}});
    EXPECT_EQ(matrix.activeChannelTalkers().at(line.b), std::set<std::string>{RoutingMatrix::bridgeActivityMarker});
    for (int t = 0; t < 49; ++t) {
        tick({}, {}, {{line.b, constantFrame(0.0f)}});
        EXPECT_EQ(matrix.bridgeActiveChannels().size(), 1u) << t;
    }
    tick({}, {}, {{line.b, constantFrame(0.0f)}});
    EXPECT_TRUE(matrix.bridgeActiveChannels().empty());
    // ducksIFB without a gate: the program is cut on every tick with an input frame.
    tick({}, {{line.b, constantFrame(0.3f)}}, {{line.b, constantFrame(0.0f)}});
    // The input frame held only zeros: its presence cuts the program, not its level.
    EXPECT_EQ(RoutingInspector(matrix).ifbDuckGain(line.b), 0.0f);
}

TEST_F(MixTickTest, TestToneIsAContinuousKilohertzSineAtMinusTwentyDB)
{
    RoutingSnapshot s = line.snapshot(names);
    s.bridge[line.a] = RoutingSnapshot::BridgeSpec(std::nullopt, 1.0f, std::nullopt, false, 3, 1.0f);
    matrix.apply(s);
    matrix.setTestTone(line.a, true);
    const float amplitude = DSPConstants::linear(-20.0f);
    EXPECT_NEAR(amplitude, 0.1f, 1e-7f);
    for (int t = 0; t < 2; ++t) {
        const Mixes mixes = tick({});
        const std::vector<float>& mix = mixes.at("cara");
        const auto outputs = matrix.bridgeOutputs();
        for (int i = 0; i < 960; ++i) {
            // The phase is computed in double from the running index and the sine is narrowed to
            // float before scaling. Another order could round differently and miss the exact
            // match.
            const float expected =
                static_cast<float>(std::sin(static_cast<double>(t * 960 + i) * 0.1308996938995747)) * amplitude;
            ASSERT_EQ(mix[static_cast<std::size_t>(i)], expected) << t << ":" << i;
            ASSERT_EQ(outputs.at(line.a)[static_cast<std::size_t>(i)], expected);
        }
        ASSERT_EQ(matrix.bridgeOutputFrames().size(), 1u);
        EXPECT_EQ(matrix.bridgeOutputFrames()[0].outputChannel, 3);
    }
    // Off and on again restarts the phase.
    matrix.setTestTone(line.a, false);
    EXPECT_EQ(tick({}).count("cara"), 0u);
    matrix.setTestTone(line.a, true);
    // A restarted sine is 0 at sample 0, so sample 1, about 0.013, is the first that shows the
    // phase step.
    EXPECT_EQ(tick({}).at("cara")[1], static_cast<float>(std::sin(0.1308996938995747)) * amplitude);
}

// The clamp comes after the listener's own voice is left out: 0.6 + 0.6 is cut to 0.891 for cara,
// yet anna gets 0.6. Subtracting her voice from the clamped sum would leave 0.291.
TEST_F(MixTickTest, HardLimitClampsAfterTheMixMinus)
{
    matrix.setTalkSlots("anna", slotA);
    matrix.setTalkSlots("bert", slotA);
    Mixes mixes = tick({{"anna", 0.6f}, {"bert", 0.6f}});
    expectConstant(mixes.at("cara"), limit);
    expectConstant(mixes.at("anna"), 0.6f);  // the other talker alone stays within the limit
    mixes = tick({{"anna", -0.6f}, {"bert", -0.6f}});
    expectConstant(mixes.at("cara"), -limit);
    mixes = tick({{"anna", std::numeric_limits<float>::quiet_NaN()}});
    expectConstant(mixes.at("cara"), limit);
    EXPECT_EQ(limit, 0.8912509f);
}

// Anna has neither a talk nor a listen slot, so the echo alone gives her an entry. Cleaning zeroes
// the samples but keeps that entry.
TEST_F(MixTickTest, EchoBackGivesTheUserItsOwnCleanedVoice)
{
    matrix.setListenSlots("anna", 0);
    matrix.setEchoBack("anna", true);
    Mixes mixes = tick({{"anna", 0.3f}});
    expectConstant(mixes.at("anna"), 0.3f);
    // Near-silent decoded audio (below -90 dBFS) comes back as exact zeros.
    mixes = tick({{"anna", 1e-5f}});
    expectConstant(mixes.at("anna"), 0.0f);
}

TEST_F(MixTickTest, HostedFeedFramesAndExclusiveSources)
{
    RoutingSnapshot s = line.snapshot(names);
    s.hostedFeeds[2] = RoutingSnapshot::HostedFeedSpec(HostedSource("anna", line.a), 1.0f);
    s.hostedFeeds[3] = RoutingSnapshot::HostedFeedSpec(HostedSource("anna", line.a), 0.5f);
    // The second argument makes hosted sources exclusive: anna's voice then goes to the feeds and
    // not to the channel, so bert hears nothing and she does not count as talking. Both feeds take
    // the same voice, scaled by 1 and 0.5.
    RoutingMatrix exclusive(s, true);
    for (const std::string& name : names) {
        exclusive.userJoined(name);
    }
    exclusive.setTalkSlots("anna", slotA);
    const RoutingMatrix::FrameMap frames{{"anna", constantFrame(0.25f)}, {"bert", constantFrame(0.0f)}};
    const auto mixes = exclusive.mixTick(frames, std::unordered_set<std::string>{"anna"}, {}, {});
    const auto feeds = exclusive.hostedFeedFrames();
    expectConstant(feeds.at(2), 0.25f);
    expectConstant(feeds.at(3), 0.125f);
    EXPECT_EQ(mixes.count("bert"), 0u);
    EXPECT_FALSE(exclusive.isTalking("anna"));
    EXPECT_TRUE(exclusive.activeChannelTalkers().empty());

    // The fixture's matrix has the flag off, so with the same snapshot and frames anna stays
    // audible on A.
    matrix.apply(s);
    matrix.setTalkSlots("anna", slotA);
    const auto shared = matrix.mixTick(frames, std::unordered_set<std::string>{"anna"}, {}, {});
    expectConstant(shared.at("bert"), 0.25f);
    EXPECT_TRUE(matrix.isTalking("anna"));
}

}  // namespace
}  // namespace rudodivo
