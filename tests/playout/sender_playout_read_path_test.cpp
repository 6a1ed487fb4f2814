// The whole-run read path against the per-sample one: two playouts fed the
// same frames must hand out the same bits and end in the same reader state,
// through steady reading, period operations, single-sample splices, a ring
// that wraps mid-run, mid-block underruns, fade-ins, losses and late bursts.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playout/sender_playout.h"

namespace rudodivo {
namespace {

// Each parameter row drives two playouts through the same simulated 20 ms ticks. A tick first
// hands both the frames that have fallen due, built by one generator from the frame number, then
// reads one block from each and compares output and positions. Row fields shape the sender: clock
// error, signal and stalls. After the last tick the counters are compared and checked against the
// row's minimums, so a row that never reached the behaviour it names fails.
constexpr int readPathBlock = SenderPlayout::frameSamples;

enum class ReadPathSignal {
    loudSine,
    quietSine,
    neverCrossesZero,  // loud, no rising zero crossing: escalated splices
    loudThenQuiet,     // 25 loud frames, 25 quiet ones, and so on
    noise              // loud, without a steady period
};

std::vector<float> readPathFrame(ReadPathSignal signal, int64_t k)
{
    std::vector<float> frame(readPathBlock);
    // Seeding from the frame number keeps a frame's content independent of which frames were built
    // before it, even when a stall skips some. Unsigned arithmetic wraps, so a large k is
    // harmless.
    uint32_t noiseState = static_cast<uint32_t>(k) * 2654435761u + 1u;
    for (int i = 0; i < readPathBlock; ++i) {
        // The phase runs on the sender's whole timeline, so the sine continues across frame
        // borders. A period of 109.3 samples doesn't divide the block, which moves the zero
        // crossings from frame to frame.
        const double phase = 2 * 3.14159265358979323846 * static_cast<double>(k * readPathBlock + i) / 109.3;
        const float sine = static_cast<float>(std::sin(phase));
        float v = 0;
        switch (signal) {
        case ReadPathSignal::loudSine:
            v = 0.5f * sine;
            break;
        case ReadPathSignal::quietSine:
            v = 0.001f * sine;
            break;
        case ReadPathSignal::neverCrossesZero:
            v = std::fabs(0.5f * sine) + 0.01f;
            break;
        case ReadPathSignal::loudThenQuiet:
            v = (k % 50 < 25 ? 0.5f : 0.001f) * sine;
            break;
        case ReadPathSignal::noise:
            noiseState = noiseState * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly, giving 0 up to just under 1 before the shift to
            // -0.5 up to just under 0.5.
            v = static_cast<float>(noiseState >> 8) / 16777216.0f - 0.5f;
            break;
        }
        frame[static_cast<size_t>(i)] = v;
    }
    return frame;
}

struct ReadPathCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    std::string name;
    SenderPlayout::DepthPolicy policy;
    SenderPlayout::ClockRecovery recovery;
    int targetFrames;  // 2000 makes the ring 50,000 frames: runs cross its end
    // Positive means a sender faster than the reader.
    double senderPpm;
    ReadPathSignal signal;
    int stallEvery;  // every n-th tick the sender stalls (0: never) ...
    int stallTicks;  // ... for this many ticks ...
    bool lateBurst;  // ... then sends what it held back at once, or loses it
    int reads;
    // What the case must have gone through, so that it tests what it says.
    int64_t minPeriodOps;
    int64_t minLoudSplices;
    int64_t minConcealed;
};

class SenderPlayoutReadPath : public ::testing::TestWithParam<ReadPathCase> {};

TEST_P(SenderPlayoutReadPath, WholeRunsMatchPerSampleBitForBit)
{
    const ReadPathCase& c = GetParam();
    SenderPlayout runs(c.targetFrames, c.recovery, c.policy, std::nullopt);
    SenderPlayout reference(c.targetFrames, c.recovery, c.policy, std::nullopt);
    reference.setReadPath(SenderPlayout::ReadPath::perSample);
    std::vector<float> runsOut(readPathBlock);
    std::vector<float> referenceOut(readPathBlock);
    // At 2000 ppm a frame falls due every 19.96 ms, so 1500 reads see 1502 frames; at -2000 ppm
    // they see 1497.
    const double senderPeriod = 0.02 / (1 + c.senderPpm * 1e-6);
    int64_t k = 0;
    for (int tick = 0; tick < c.reads; ++tick) {
        const double now = tick * 0.02;
        // The zero test must come first, as it guards the modulo. Stalls start at tick 0: with 37
        // and 4, ticks 0 to 3 and 37 to 40 are silent.
        const bool stalled = c.stallEvery > 0 && tick % c.stallEvery < c.stallTicks;
        // During a stall k stands still, so with lateBurst the next live tick sends the backlog
        // plus its own frame: five frames after a stall of four ticks in the 500 ppm row.
        while (k * senderPeriod <= now && !stalled) {
            const auto frame = readPathFrame(c.signal, k);
            // Burst rows stamp frames with the tick that delivers them, the others with the time
            // they fell due.
            const double arrival = c.lateBurst ? now : k * senderPeriod;
            runs.enqueue(frame, k * readPathBlock, arrival, SenderPlayout::FrameQuality::stream);
            reference.enqueue(frame, k * readPathBlock, arrival, SenderPlayout::FrameQuality::stream);
            ++k;
        }
        // Lost frames still use up their numbers, so later ones keep their true sender positions
        // and a gap remains in the timeline.
        if (stalled && !c.lateBurst) {
            while (k * senderPeriod <= now)
                ++k;
        }
        const int runsConcealed = runs.read(runsOut);
        const int referenceConcealed = reference.read(referenceOut);
        ASSERT_EQ(runsConcealed, referenceConcealed) << "tick " << tick;
        // Comparing bytes also tells 0.0 from -0.0, which a float comparison would accept.
        ASSERT_EQ(std::memcmp(runsOut.data(), referenceOut.data(), readPathBlock * sizeof(float)), 0)
            << "tick " << tick;
        // Positions are checked on each tick because a reader can drift out of step before its
        // samples differ.
        ASSERT_EQ(runs.buffer().readPosition(), reference.buffer().readPosition()) << "tick " << tick;
        ASSERT_EQ(runs.drainedSenderPosition(), reference.drainedSenderPosition()) << "tick " << tick;
    }
    const auto d = reference.diagnostics();
    EXPECT_EQ(runs.diagnostics(), d);
    // The counters come from the reference.
    EXPECT_GE(d.periodOps, c.minPeriodOps);
    EXPECT_GE(d.loudSplices, c.minLoudSplices);
    EXPECT_GE(d.concealedFrames, c.minConcealed);
}

const SenderPlayout::ClockRecovery readPathDepthOnly = SenderPlayout::ClockRecovery::depthOnly;
const SenderPlayout::ClockRecovery readPathLoop = SenderPlayout::ClockRecovery::dllFeedforward;

INSTANTIATE_TEST_SUITE_P(
    Cases, SenderPlayoutReadPath,
    ::testing::Values(ReadPathCase{"steadyLoud", DepthPolicy::adaptive(28800), readPathDepthOnly, 1920, 0,
                                   ReadPathSignal::loudSine, 0, 0, false, 300, 0, 0, readPathBlock},
                      ReadPathCase{"fastSenderPeriodDrops", DepthPolicy::fixed(), readPathLoop, 2000, 2000,
                                   ReadPathSignal::loudSine, 0, 0, false, 1500, 20, 0, 0},
                      ReadPathCase{"slowSenderPeriodRepeats", DepthPolicy::fixed(), readPathLoop, 2000, -2000,
                                   ReadPathSignal::loudSine, 0, 0, false, 1500, 10, 0, 0},
                      ReadPathCase{"quietSingleSampleSplices", DepthPolicy::fixed(), readPathLoop, 2000, 2000,
                                   ReadPathSignal::quietSine, 0, 0, false, 1500, 0, 0, 0},
                      ReadPathCase{"escalatedLoudSplices", DepthPolicy::fixed(), readPathLoop, 1920, 2000,
                                   ReadPathSignal::neverCrossesZero, 0, 0, false, 1500, 0, 20, 0},
                      ReadPathCase{"slowNoisySender", DepthPolicy::fixed(), readPathLoop, 2000, -2000,
                                   ReadPathSignal::noise, 0, 0, false, 1500, 20, 0, 0},
                      ReadPathCase{"loudQuietDraining", DepthPolicy::adaptive(28800), readPathDepthOnly, 2000, 500,
                                   ReadPathSignal::loudThenQuiet, 37, 4, true, 1500, 0, 0, 2 * readPathBlock},
                      ReadPathCase{"lossesUnderrunAndFadeIn", DepthPolicy::adaptive(28800), readPathDepthOnly, 2000, 0,
                                   ReadPathSignal::loudSine, 41, 6, false, 1500, 0, 0, 10 * readPathBlock},
                      ReadPathCase{"ratchetUnchanged", DepthPolicy::ratchet(28800), readPathDepthOnly, 2000, 500,
                                   ReadPathSignal::loudSine, 53, 3, true, 800, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ReadPathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rudodivo
