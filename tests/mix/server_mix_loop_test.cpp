// The server mix loop: posted changes, auto-grant mode, the per-user
// operations and the tick that drains every sender.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mix/decoded_voice_silence.h"
#include "mix/routing_inspector.h"
#include "mix/server_mix_loop.h"
#include "mix_test_support.h"

namespace rudodivo {
namespace {

using namespace mixtest;

// A sender whose every frame holds one value; keyed and concealment as set.
class ConstantStream final : public SenderStream {
public:
    explicit ConstantStream(float value, bool keyed = true, int concealed = 0)
        : value(value), keyed(keyed), concealed(concealed)
    {
    }
    // Fills the whole frame and returns the same concealed count on each call, so n reads add up
    // to n times concealed.
    int read(std::span<float> into) override
    {
        std::fill(into.begin(), into.end(), value);
        ++reads;
        return concealed;
    }
    bool drainedKeyed() const override
    {
        // Stores how many reads had finished when the key was asked for. Asked in tick 2 ahead of
        // that tick's read it holds 1; asked after that read it would hold 2.
        keyedAskedBeforeRead = reads;
        return keyed;
    }

    float value;
    bool keyed;
    int concealed;
    int reads = 0;
    // Stays -1 until the key is first asked for; mutable because drainedKeyed is const.
    mutable int keyedAskedBeforeRead = -1;
};

// A keyed sender that writes `value` for its first `loudReads` frames, then
// flags every frame silent (960 concealed samples) without writing it.
class FallsSilentStream final : public SenderStream {
public:
    FallsSilentStream(float value, int loudReads) : value(value), loudReads(loudReads) {}
    // Goes through readOrFlagSilence, so both entry points use up the same loudReads. A frame
    // flagged silent comes back unwritten, so it is zeroed here for callers that get only the
    // concealed count and cannot see the flag.
    int read(std::span<float> into) override
    {
        const Frame frame = readOrFlagSilence(into);
        if (frame.silent) {
            std::fill(into.begin(), into.end(), 0.0f);
        }
        return frame.concealed;
    }
    Frame readOrFlagSilence(std::span<float> into) override
    {
        // From here on the span is left as it was, so old samples in the caller's buffer stay
        // there. The flag is the only sign that they must not be used.
        if (loudReads == 0) {
            return Frame{960, true};
        }
        --loudReads;
        std::fill(into.begin(), into.end(), value);
        return Frame{0, false};
    }
    bool drainedKeyed() const override { return true; }

    float value;
    int loudReads;
};

// A user without a mix gets a shared empty vector, so a size check fails cleanly where at() on the
// map would throw. For a user who has one, the reference points into the map and is valid only as
// long as the map lives; a temporary map lasts just to the end of the full expression.
const std::vector<float>& mixOf(const std::map<std::string, std::vector<float>>& mixes, const std::string& user)
{
    static const std::vector<float> none;
    const auto it = mixes.find(user);
    return it == mixes.end() ? none : it->second;
}

// Passes two empty channel maps, so the attached streams are the only audio given to the tick. It
// also applies the changes posted since the last tick, which is why the tests call it before they
// look at results.
std::map<std::string, std::vector<float>> tickOnce(ServerMixLoop& loop)
{
    return loop.tick(ServerMixLoop::ChannelFrameMap{}, ServerMixLoop::ChannelFrameMap{});
}

TEST(ServerMixLoopAutoGrant, AttachGrantsTheAutoChannelAndGroupAndDetachTakesThemAway)
{
    ServerMixLoop loop;
    ASSERT_TRUE(loop.autoGrant());
    loop.attach("anna", std::make_shared<ConstantStream>(0.0f));
    tickOnce(loop);

    const RoutingSnapshot& s = loop.snapshot();
    EXPECT_EQ(s.talkAllowed.at("anna"), std::set<Uuid>{loop.autoChannel()});
    EXPECT_EQ(s.listenAllowed.at("anna"), std::set<Uuid>{loop.autoChannel()});
    EXPECT_EQ(s.groupsAllowed.at("anna"), std::set<Uuid>{loop.autoGroup()});
    EXPECT_EQ(s.startupGroup.at("anna"), loop.autoGroup());
    EXPECT_EQ(loop.activeGroup("anna"), loop.autoGroup());

    // The detach is only posted here; the grants are gone after the tick that follows. The active
    // group then reads as nullopt rather than as the auto group.
    loop.detach("anna");
    tickOnce(loop);
    EXPECT_FALSE(loop.snapshot().talkAllowed.contains("anna"));
    EXPECT_FALSE(loop.snapshot().listenAllowed.contains("anna"));
    EXPECT_FALSE(loop.snapshot().groupsAllowed.contains("anna"));
    EXPECT_FALSE(loop.snapshot().startupGroup.contains("anna"));
    EXPECT_EQ(loop.activeGroup("anna"), std::nullopt);
    EXPECT_EQ(loop.attachedCount(), 0u);
}

TEST(ServerMixLoopAutoGrant, IgnoresRoutingSnapshots)
{
    ServerMixLoop loop;
    loop.attach("anna", std::make_shared<ConstantStream>(0.0f));
    tickOnce(loop);
    // A copy, not a reference: a reference into the loop would follow later changes, and the
    // comparison at the end could not fail.
    const RoutingSnapshot before = loop.snapshot();
    PartyLine line;
    loop.apply(line.snapshot({"anna"}));
    tickOnce(loop);
    EXPECT_EQ(loop.snapshot(), before);
}

TEST(ServerMixLoopAutoGrant, AnAttachedUserTalksAndListensOnTheAutoChannelAtOnce)
{
    ServerMixLoop loop;
    loop.attach("anna", std::make_shared<ConstantStream>(0.25f));
    loop.attach("bert", std::make_shared<ConstantStream>(0.125f));
    loop.setTalk("anna", true);
    loop.setTalk("bert", true);
    // Applies the posted attaches and talk keys; the levels are taken from the mixes of the tick
    // after it.
    tickOnce(loop);
    const auto mixes = tickOnce(loop);
    // Each hears the other, not itself.
    ASSERT_EQ(mixOf(mixes, "anna").size(), 960u);
    ASSERT_EQ(mixOf(mixes, "bert").size(), 960u);
    // Bert's level alone. With her own voice mixed in, anna would hear 0.25 + 0.125 = 0.375, far
    // outside the tolerance. Sample 480 is the middle of the 960-sample frame.
    EXPECT_NEAR(mixOf(mixes, "anna")[480], 0.125f, 0.01f);
    EXPECT_NEAR(mixOf(mixes, "bert")[480], 0.25f, 0.01f);
}

TEST(ServerMixLoop, SetTalkUsesTheFirstSlotAndSetListenAllTen)
{
    ServerMixLoop loop;
    loop.attach("anna", std::make_shared<ConstantStream>(0.0f));
    loop.setTalk("anna", true);
    loop.setListen("anna", true);
    tickOnce(loop);
    // One bit per slot, with slot 0 in the lowest bit: 0x001 is the first slot alone, 0x3FF the
    // ten lowest bits.
    EXPECT_EQ(RoutingInspector(loop.matrix()).talkMask("anna"), 0x001);
    EXPECT_EQ(RoutingInspector(loop.matrix()).listenMask("anna"), 0x3FF);

    loop.setTalk("anna", false);
    loop.setListen("anna", false);
    tickOnce(loop);
    EXPECT_EQ(RoutingInspector(loop.matrix()).talkMask("anna"), 0);
    EXPECT_EQ(RoutingInspector(loop.matrix()).listenMask("anna"), 0);
}

// Posted changes wait for the next tick; under the owner's lock a change is
// in the matrix and the view as soon as the call returns.
TEST(ServerMixLoop, UnderTheOwnersLockAChangeIsAppliedAtOnceAPostedOneAtTheNextTick)
{
    PartyLine line;
    const RoutingSnapshot routing = line.snapshot({"anna"});
    ServerMixLoop posted(routing, false);
    ServerMixLoop owned(routing, false, ServerMixLoop::ChangeGuard::ownersLock);
    for (ServerMixLoop* loop : {&posted, &owned}) {
        loop->attach("anna", std::make_shared<ConstantStream>(0.0f));
        // 0x005 sets bits 0 and 2, the first and third slot. The attach must come first, as the
        // active group and the slots are both checked for an attached user.
        loop->setTalkSlots("anna", 0x005);
    }
    // No tick has run on either loop yet, so these values can only come from the calls themselves.
    EXPECT_EQ(owned.activeGroup("anna"), line.g);
    EXPECT_EQ(RoutingInspector(owned.matrix()).talkMask("anna"), 0x005);
    EXPECT_TRUE(owned.holdsTalkSlots("anna", 0x005));

    EXPECT_EQ(posted.activeGroup("anna"), std::nullopt);
    EXPECT_FALSE(posted.holdsTalkSlots("anna", 0x005));
    tickOnce(posted);
    EXPECT_EQ(posted.activeGroup("anna"), line.g);
    EXPECT_EQ(RoutingInspector(posted.matrix()).talkMask("anna"), 0x005);
}

// What the published view answers for each of the names.
struct PublishedView {
    std::map<std::string, Uuid> groups;
    std::map<std::string, std::optional<std::string>> privateTalk;
    // Holds the names only, so a comparison asks who has an entry, not how many samples were
    // counted.
    std::set<std::string> concealedUsers;
    friend bool operator==(const PublishedView&, const PublishedView&) = default;
};

PublishedView publishedView(const ServerMixLoop& loop, const std::vector<std::string>& names)
{
    PublishedView view{loop.activeGroups(), {}, {}};
    for (const std::string& name : names) {
        // Asked for detached names too, so both views have the same keys and a target that
        // outlived its user would show up as a difference.
        view.privateTalk[name] = loop.privateTalkTarget(name);
    }
    for (const auto& [user, samples] : loop.metricsSnapshot().concealedSamples) {
        view.concealedUsers.insert(user);
    }
    return view;
}

TEST(ServerMixLoop, UnderTheOwnersLockTheViewOfEachChangedUserFollowsAtOnce)
{
    PartyLine line;
    const std::vector<std::string> names{"anna", "bert", "cara"};
    RoutingSnapshot routing = line.snapshot(names);
    const Uuid second = groupID(2);
    // Ten slots without a channel. The group only has to exist, be in the group order and be
    // allowed to the users, so that setGroup with index 1 has somewhere to go.
    routing.groupSlots[second] = std::vector<std::optional<Uuid>>(10);
    routing.groupOrder.push_back(second);
    for (const std::string& name : names) {
        routing.groupsAllowed[name].insert(second);
    }
    ServerMixLoop posted(routing, false);
    ServerMixLoop owned(routing, false, ServerMixLoop::ChangeGuard::ownersLock);
    const std::vector<std::function<void(ServerMixLoop&)>> steps{
        [](ServerMixLoop& loop) { loop.attach("anna", std::make_shared<ConstantStream>(0.0f)); },
        [](ServerMixLoop& loop) { loop.attach("bert", std::make_shared<ConstantStream>(0.0f)); },
        [](ServerMixLoop& loop) { loop.attach("cara", std::make_shared<ConstantStream>(0.0f)); },
        [](ServerMixLoop& loop) { loop.setGroup("bert", 1); },
        [](ServerMixLoop& loop) { loop.setPrivateTalk("anna", "bert"); },
        [](ServerMixLoop& loop) { loop.setPrivateTalk("cara", "bert"); },
        // The target leaves: its callers' private talk ends with it.
        [](ServerMixLoop& loop) { loop.detach("bert"); },
        [](ServerMixLoop& loop) { loop.attach("bert", std::make_shared<ConstantStream>(0.0f)); },
        [](ServerMixLoop& loop) { loop.setPrivateTalk("bert", "anna"); },
        [](ServerMixLoop& loop) { loop.setPrivateTalk("bert", std::nullopt); },
        [](ServerMixLoop& loop) { loop.detach("anna"); },
    };
    // Both loops take the same step, but only the posted one is ticked. The owned loop never ticks
    // in this test, so a part of its view that waited for a tick would differ at the first step
    // touching it.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i](posted);
        steps[i](owned);
        tickOnce(posted);
        EXPECT_EQ(publishedView(owned, names), publishedView(posted, names)) << "after step " << i;
    }
    const PublishedView last = publishedView(owned, names);
    // Bert had moved to the second group before he was detached; after the new attach he is back
    // on line.g, so the choice does not survive a detach. Anna left in the last step and has no
    // entry.
    EXPECT_EQ(last.groups, (std::map<std::string, Uuid>{{"bert", line.g}, {"cara", line.g}}));
    // These streams conceal nothing, yet both users are listed: an entry exists from the attach
    // on, with a count of 0.
    EXPECT_EQ(last.concealedUsers, (std::set<std::string>{"bert", "cara"}));
}

TEST(ServerMixLoop, SetGroupOutsideTheGroupOrderChangesNothing)
{
    PartyLine line;
    RoutingSnapshot routing = line.snapshot({"anna"});
    ServerMixLoop loop(routing, false);
    loop.attach("anna", std::make_shared<ConstantStream>(0.0f));
    tickOnce(loop);
    ASSERT_EQ(loop.activeGroup("anna"), line.g);
    // The two indexes just outside the valid range of 0 to size - 1.
    for (int index : {-1, static_cast<int>(routing.groupOrder.size())}) {
        loop.setGroup("anna", index);
        tickOnce(loop);
        EXPECT_EQ(loop.activeGroup("anna"), line.g) << index;
    }
}

TEST(ServerMixLoop, PrivateTalkNeedsAnotherAttachedUser)
{
    ServerMixLoop loop;
    loop.attach("anna", std::make_shared<ConstantStream>(0.0f));
    loop.attach("bert", std::make_shared<ConstantStream>(0.0f));
    // Neither request may set a target: the first names the caller, the second a user who is not
    // attached.
    loop.setPrivateTalk("anna", "anna");
    loop.setPrivateTalk("anna", "nobody");
    tickOnce(loop);
    EXPECT_EQ(loop.privateTalkTarget("anna"), std::nullopt);

    loop.setPrivateTalk("anna", "bert");
    tickOnce(loop);
    EXPECT_EQ(loop.privateTalkTarget("anna"), "bert");

    loop.setPrivateTalk("anna", std::nullopt);
    loop.setPrivateTalk("bert", std::nullopt);  // never set: only a rebuild
    tickOnce(loop);
    EXPECT_EQ(loop.privateTalkTarget("anna"), std::nullopt);
    EXPECT_EQ(loop.privateTalkTarget("bert"), std::nullopt);
}

TEST(ServerMixLoop, PrivateDuckDepthBecomesALinearTarget)
{
    struct Case {
        int depthDB;
        float target;
    };
    // The depth is an attenuation in dB: 12 gives 10^(-12/20) = 0.2512 and 0 gives 1. A negative
    // depth must not amplify: -5 would come out as 10^(5/20) = 1.78, but is held at 1.
    for (const Case c : {Case{12, 0.2512f}, Case{0, 1.0f}, Case{-5, 1.0f}}) {
        ServerMixLoop loop;
        loop.attach("anna", std::make_shared<ConstantStream>(0.0f));
        loop.setPrivateDuck("anna", c.depthDB);
        tickOnce(loop);
        const auto target = RoutingInspector(loop.matrix()).privateDuckTarget("anna");
        ASSERT_TRUE(target.has_value()) << c.depthDB;
        EXPECT_NEAR(*target, c.target, 0.0001f) << c.depthDB;
    }
}

TEST(ServerMixLoop, ATickWithoutStreamsStillCounts)
{
    ServerMixLoop loop;
    EXPECT_TRUE(tickOnce(loop).empty());
    tickOnce(loop);
    EXPECT_EQ(loop.metricsSnapshot().ticks, 2);
    EXPECT_EQ(loop.benchKeyedCount(), 0);
}

TEST(ServerMixLoop, ConcealedSamplesAccumulateUntilDetachAndRestartOnAReattach)
{
    ServerMixLoop loop;
    loop.attach("anna", std::make_shared<ConstantStream>(0.0f, false, 480));
    for (int i = 0; i < 3; ++i) {
        tickOnce(loop);
    }
    // Three ticks of 480 concealed samples.
    EXPECT_EQ(loop.metricsSnapshot().concealedSamples.at("anna"), 1440);

    // Attaching again without a detach replaces the stream and restarts the count: 100 after one
    // tick, not 1540. The user is still counted once.
    loop.attach("anna", std::make_shared<ConstantStream>(0.0f, false, 100));
    tickOnce(loop);
    EXPECT_EQ(loop.metricsSnapshot().concealedSamples.at("anna"), 100);
    EXPECT_EQ(loop.attachedCount(), 1u);

    // No tick is running at this point, so the tick thread's own metrics and the published copy
    // must agree.
    EXPECT_EQ(loop.metricsOnTickThread(), loop.metricsSnapshot());

    loop.detach("anna");
    tickOnce(loop);
    EXPECT_FALSE(loop.metricsSnapshot().concealedSamples.contains("anna"));
    EXPECT_EQ(loop.metricsOnTickThread(), loop.metricsSnapshot());
}

TEST(ServerMixLoop, ReadsTheKeyBeforeDrainingTheFrame)
{
    ServerMixLoop loop;
    // The test keeps a share of the stream so that it can read the counters after the ticks.
    auto stream = std::make_shared<ConstantStream>(0.1f);
    loop.attach("anna", stream);
    tickOnce(loop);
    tickOnce(loop);
    EXPECT_EQ(stream->keyedAskedBeforeRead, 1);  // asked in tick 2 before its read
    EXPECT_EQ(loop.benchKeyedCount(), 1);
}

TEST(ServerMixLoop, AFrameBelowMinus90DBFSMixesAsSilence)
{
    ServerMixLoop loop;
    // -90 dBFS is 10^(-90/20) = 3.162e-05, so this constant lies just below it. The check further
    // down asks for exact zeros, because a tolerance would let the faint signal pass.
    loop.attach("anna", std::make_shared<ConstantStream>(3.0e-05f));
    loop.attach("bert", std::make_shared<ConstantStream>(0.0f, false));
    loop.setTalk("anna", true);
    tickOnce(loop);
    const auto mixes = tickOnce(loop);
    const std::vector<float>& heard = mixOf(mixes, "bert");
    ASSERT_EQ(heard.size(), 960u);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float v) { return v == 0.0f; }));
}

TEST(ServerMixLoop, AFrameFlaggedSilentMixesAsSilenceAndCountsAsConcealed)
{
    ServerMixLoop loop;
    // Ticks 1 and 2 use up the two loud reads, so tick 3 is the first one flagged silent.
    loop.attach("anna", std::make_shared<FallsSilentStream>(0.25f, 2));
    loop.attach("bert", std::make_shared<ConstantStream>(0.0f, false));
    loop.setTalk("anna", true);
    tickOnce(loop);
    EXPECT_NEAR(mixOf(tickOnce(loop), "bert").at(480), 0.25f, 0.01f);
    // anna's frame still holds the 0.25 the last tick wrote: it must not be heard.
    const auto mixes = tickOnce(loop);
    const std::vector<float>& heard = mixOf(mixes, "bert");
    ASSERT_EQ(heard.size(), 960u);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float v) { return v == 0.0f; }));
    // Only the third tick adds to the count: 0 + 0 + 960.
    EXPECT_EQ(loop.metricsSnapshot().concealedSamples.at("anna"), 960);
}

TEST(DecodedVoiceSilence, AWholeFrameIsNearSilentOnlyWithoutAnySampleAbove)
{
    struct Case {
        std::size_t at;  // the one sample set to `value`
        float value;
        bool silent;
    };
    const float nan = std::nanf("");
    // The positions cover the first and last sample and both sides of index 64, where a scan in
    // blocks could miss one. NaN compares false with any limit, so a plain "greater than" test
    // would take it for silence; it must count as not silent.
    const Case cases[] = {
        {0, 0.5f, false},   {63, -0.5f, false},     {64, 0.5f, false},     {500, nan, false},
        {959, 0.5f, false}, {959, INFINITY, false}, {300, 3.0e-05f, true},
    };
    for (const Case& c : cases) {
        // The background is negative and just below the limit in magnitude, so it must pass as
        // silent by its absolute value.
        std::vector<float> frame(960, -3.0e-05f);
        frame[c.at] = c.value;
        EXPECT_EQ(DecodedVoiceSilence::isNearSilent(frame), c.silent) << "sample " << c.at << " = " << c.value;
    }
}

TEST(DecodedVoiceSilence, CleansOnlyFiniteFramesAtOrBelowMinus90DBFS)
{
    struct Case {
        std::vector<float> frame;
        bool zeroed;
    };
    const float nan = std::nanf("");
    // 3.1622778e-05 is the limit itself and still counts as silent, while 3.2e-05 is above it. One
    // such sample, or one that is not finite, keeps the whole frame, including the samples that
    // are below the limit. For the empty frame only the returned pointer and size are checked.
    const std::vector<Case> cases = {
        {{3.0e-05f, -3.0e-05f, 0.0f}, true}, {{3.1622778e-05f, -3.1622778e-05f}, true},
        {{3.0e-05f, 3.2e-05f, 0.0f}, false}, {{1.0e-06f, nan, 0.0f}, false},
        {{1.0e-06f, INFINITY}, false},       {{}, true},
    };
    for (const Case& c : cases) {
        std::vector<float> frame = c.frame;
        const std::span<float> out = DecodedVoiceSilence::cleaned(frame);
        // The cleaning works in place: the returned span covers the caller's own buffer, which is
        // why the case's frame was copied first.
        EXPECT_EQ(out.data(), frame.data());
        EXPECT_EQ(out.size(), c.frame.size());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (c.zeroed) {
                EXPECT_EQ(frame[i], 0.0f);
            } else if (!std::isnan(c.frame[i])) {
                EXPECT_EQ(frame[i], c.frame[i]);
            } else {
                // NaN is not equal to itself, so an equality check would fail even on an untouched
                // sample.
                EXPECT_TRUE(std::isnan(frame[i]));
            }
        }
    }
}

}  // namespace
}  // namespace rudodivo
