// A scripted console's real Opus and parity through the inbound lanes, the
// playout streams and the server mix loop, recorded for one listener.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "inbound/uplink_census.h"
#include "mix-offline/wav_file.h"
#include "support/scratch_directory.h"
#include "support/uplink_simulation.h"

namespace rudodivo {
namespace {

using testing::audibleSpan;
using testing::sineLevelDBFS;
using testing::toneFrequencyHz;
using testing::UplinkNetwork;
using testing::UplinkRun;
using testing::UplinkSimulation;

constexpr int uplinkFrameSamples = 960;
constexpr float minus20DBFS = 0.1f;

// The listener's recording, written to a WAV file and read back.
std::vector<float> throughWav(const std::vector<float>& heard)
{
    testing::ScratchDirectory scratch;
    const std::string path = (scratch.path() / "listener.wav").string();
    mixoffline::writeWav(path, heard, 48000);
    return mixoffline::readWav(path, 48000);
}

// The middle of the audible span, away from the fade-in and the tail.
std::span<const float> steadyPart(const std::vector<float>& samples)
{
    const auto span = audibleSpan(samples);
    if (!span || span->length() < 20 * uplinkFrameSamples) {
        return {};
    }
    return std::span<const float>(samples).subspan(span->begin + 5 * uplinkFrameSamples,
                                                   span->length() - 10 * uplinkFrameSamples);
}

// The playout's concealment in the ticks of the audible span.
std::vector<int> concealedWhileAudible(const UplinkRun& run)
{
    const auto span = audibleSpan(run.heard);
    if (!span) {
        return {};
    }
    const auto first = run.concealedPerTick.begin();
    return {first + static_cast<std::ptrdiff_t>(span->begin / uplinkFrameSamples),
            first + static_cast<std::ptrdiff_t>((span->end - 1) / uplinkFrameSamples + 1)};
}

int longestRun(const std::vector<int>& concealedPerTick)
{
    int longest = 0;
    int run = 0;
    for (int concealed : concealedPerTick) {
        run = concealed > 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(UplinkPipeline, AMinus20DBFSToneComesOutAt440HzAndItsLevel)
{
    UplinkSimulation simulation;
    const int frames = 150;
    const auto tone = ConsoleVoice::tone(440, minus20DBFS, frames);
    const UplinkRun run = simulation.run(tone, UplinkNetwork{});
    const std::vector<float> heard = throughWav(run.heard);

    const auto steady = steadyPart(heard);
    ASSERT_FALSE(steady.empty());
    EXPECT_NEAR(toneFrequencyHz(steady), 440.0, 1.0);
    EXPECT_NEAR(sineLevelDBFS(steady), -20.0, 1.0);
    const auto span = audibleSpan(heard);
    EXPECT_NEAR(static_cast<double>(span->length()), frames * uplinkFrameSamples, 2 * uplinkFrameSamples);
}

TEST(UplinkPipeline, LossAndJitterAreRepairedWithoutSkippingAFrame)
{
    UplinkSimulation simulation;
    const int frames = 500;
    const auto tone = ConsoleVoice::tone(440, minus20DBFS, frames);
    const UplinkRun run = simulation.run(tone, UplinkNetwork{0.005, 0.030, 0.05, false, 21});
    const std::vector<float> heard = throughWav(run.heard);

    const auto snapshot = simulation.talkerSession().snapshot();
    const auto repairs = simulation.talkerSession().repairs();
    const auto metrics = simulation.mix().metricsSnapshot();
    UplinkCensus census;
    census.record("anna", snapshot.arrivedFrames, metrics.concealedSamples.at("anna") / 48);
    const auto lines = census.finishWindow(1);
    std::printf("sent %d audio (%d lost, %lld reordered), %d parity (%d lost); parity rebuilt %lld, in-band FEC "
                "rebuilt %lld, concealed %lld, skipped %lld\n%s\n",
                run.sentAudio, run.lostAudio, static_cast<long long>(snapshot.duplicateFrames), run.sentParity,
                run.lostParity, static_cast<long long>(repairs.parityRecovered),
                static_cast<long long>(repairs.inbandRebuilt), static_cast<long long>(repairs.concealed),
                static_cast<long long>(repairs.skipped), lines.empty() ? "" : lines.front().c_str());

    ASSERT_GT(run.lostAudio, 10);
    EXPECT_EQ(snapshot.arrivedFrames, run.sentAudio - run.lostAudio);
    EXPECT_EQ(snapshot.decodeFailFrames, 0);
    EXPECT_GT(repairs.parityRecovered + repairs.inbandRebuilt, run.lostAudio / 2);
    EXPECT_EQ(repairs.skipped, 0);
    EXPECT_LE(repairs.longestConcealedRun, 2);

    // Nothing skipped: every sent frame was played, and the playout only
    // added concealment while it waited for a late or rebuilt frame.
    const auto span = audibleSpan(heard);
    ASSERT_TRUE(span.has_value());
    const auto concealedTicks = concealedWhileAudible(run);
    const long inserted = std::count_if(concealedTicks.begin(), concealedTicks.end(), [](int c) { return c > 0; });
    std::printf("audible %zu samples; the playout waited %ld ticks within, at most %d in a row\n", span->length(),
                inserted, longestRun(concealedTicks));
    // A loss burst that outruns its group's parity empties the playout, which
    // starts again once it holds its target: a short wait, as long as the
    // target has not been driven up.
    EXPECT_LE(longestRun(concealedTicks), 5);
    EXPECT_GE(span->length(), static_cast<std::size_t>(frames - 1) * uplinkFrameSamples);
    EXPECT_NEAR(static_cast<double>(span->length()) - static_cast<double>(inserted * uplinkFrameSamples),
                frames * uplinkFrameSamples, 2 * uplinkFrameSamples);
    const auto steady = steadyPart(heard);
    EXPECT_NEAR(toneFrequencyHz(steady), 440.0, 1.0);
    EXPECT_NEAR(sineLevelDBFS(steady), -20.0, 1.0);
}

TEST(UplinkPipeline, DuplicatesAreCountedAndPlayedOnce)
{
    const int frames = 100;
    const auto tone = ConsoleVoice::tone(440, minus20DBFS, frames);
    UplinkSimulation once;
    const UplinkRun single = once.run(tone, UplinkNetwork{0.005, 0, 0, false, 3});
    UplinkSimulation twice;
    const UplinkRun doubled = twice.run(tone, UplinkNetwork{0.005, 0, 0, true, 3});

    ASSERT_EQ(doubled.sentAudio, frames + 30);  // with the silence the console streams on
    EXPECT_EQ(twice.talkerSession().snapshot(), (InboundMediaSession::Snapshot{2 * (frames + 30), frames + 30, 0}));
    EXPECT_EQ(doubled.heard, single.heard);
}

// Channels A and B on slots 1 and 2 of one group; anna may talk on both,
// bert and cleo may listen to both.
RoutingSnapshot twoChannels(const Uuid& a, const Uuid& b, const Uuid& group)
{
    RoutingSnapshot s;
    s.channelModes = {{a, ChannelMode::normal}, {b, ChannelMode::normal}};
    std::vector<std::optional<Uuid>> slots(10);
    slots[0] = a;
    slots[1] = b;
    s.groupSlots[group] = slots;
    s.groupOrder = {group};
    for (const std::string user : {"anna", "bert", "cleo"}) {
        s.talkAllowed[user] = {a, b};
        s.listenAllowed[user] = {a, b};
        s.groupsAllowed[user] = {group};
        s.feedsAllowed[user] = {};
        s.startupGroup[user] = group;
    }
    return s;
}

TEST(UplinkPipeline, AReleasedKeyDrainsItsTailOnlyWhereTheSenderLastTalked)
{
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    UplinkSimulation simulation("anna", {"bert", "cleo"}, twoChannels(a, b, Uuid::random()));
    simulation.mix().setTalkSlots("anna", 0x1);    // talks on A
    simulation.mix().setListenSlots("bert", 0x1);  // hears A
    simulation.mix().setListenSlots("cleo", 0x2);  // hears B
    const int keyedFrames = 60;
    const int releaseTick = keyedFrames;  // when the console lets the key go
    int firstTickAfterRelease = -1;
    simulation.beforeTick = [&](int tick) {
        if (tick == releaseTick) {
            simulation.mix().setTalkSlots("anna", 0);
            firstTickAfterRelease = tick;
        }
    };
    const auto tone = ConsoleVoice::tone(440, minus20DBFS, 100);
    const UplinkRun run = simulation.run(tone, UplinkNetwork{}, 0, 20, [&](std::uint64_t n) { return n < 60; });

    const auto& bert = run.heardBy.at("bert");
    const auto& cleo = run.heardBy.at("cleo");
    EXPECT_TRUE(std::all_of(cleo.begin(), cleo.end(), [](float v) { return v == 0.0f; }));
    ASSERT_EQ(firstTickAfterRelease, releaseTick);
    // The keyed frames still in the playout at the release reach bert ...
    const auto tail = std::span<const float>(bert).subspan(static_cast<std::size_t>(releaseTick) * uplinkFrameSamples,
                                                           uplinkFrameSamples);
    EXPECT_GT(sineLevelDBFS(tail), -26.0);
    // ... and once the unkeyed frames play, nothing does.
    const auto span = audibleSpan(bert);
    ASSERT_TRUE(span.has_value());
    EXPECT_LT(span->end, static_cast<std::size_t>(keyedFrames + 6) * uplinkFrameSamples);
}

}  // namespace
}  // namespace rudodivo
