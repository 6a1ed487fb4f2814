#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "playout/sender_playout.h"

// Counts heap allocations so a test can show the 20 ms paths make none.
namespace {
std::atomic<long> gAllocations{0};
}  // namespace

// The replacements pair malloc with free on purpose; GCC cannot see that
// through the inlined standard allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace rudodivo {
namespace {

using Quality = SenderPlayout::FrameQuality;
using Policy = SenderPlayout::DepthPolicy;
constexpr int blockSamples = SenderPlayout::frameSamples;
constexpr double playoutPi = 3.14159265358979323846;

std::vector<float> constantFrame(float value)
{
    return std::vector<float>(blockSamples, value);
}

// Frame k of a continuous sine (sender timeline), period in samples.
std::vector<float> sineFrame(int64_t k, double amplitude, double periodSamples)
{
    std::vector<float> frame(blockSamples);
    for (int i = 0; i < blockSamples; ++i) {
        frame[static_cast<size_t>(i)] = static_cast<float>(
            amplitude * std::sin(2 * playoutPi * static_cast<double>(k * blockSamples + i) / periodSamples));
    }
    return frame;
}

SenderPlayout engineStyle()
{
    return SenderPlayout(1920, SenderPlayout::ClockRecovery::depthOnly, Policy::adaptive(28800), std::nullopt);
}

std::vector<float> readBack(const SenderPlayout& playout, int64_t position, int count)
{
    std::vector<float> out(static_cast<size_t>(count));
    EXPECT_TRUE(playout.buffer().readBack(position, 0, count, out.data()));
    return out;
}

float maxStep(const std::vector<float>& samples)
{
    float worst = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        worst = std::max(worst, std::fabs(samples[i] - samples[i - 1]));
    return worst;
}

TEST(SenderPlayout, ConstructionSizes)
{
    auto playout = engineStyle();
    EXPECT_EQ(playout.buffer().capacityFrames(), 49920);
    EXPECT_EQ(playout.slotCount(), 54);
    EXPECT_EQ(playout.targetDepthFrames(), 1920);
    EXPECT_EQ(playout.diagnostics().targetFrames, 1920);
    SenderPlayout floored(500, SenderPlayout::ClockRecovery::depthOnly, Policy::fixed(), 300);
    EXPECT_EQ(floored.targetDepthFrames(), 960);
    EXPECT_EQ(floored.diagnostics().targetFrames, 960);
    SenderPlayout withMin(4800, SenderPlayout::ClockRecovery::depthOnly, Policy::adaptive(28800), 1920);
    EXPECT_EQ(withMin.targetDepthFrames(), 1920);
    EXPECT_EQ(withMin.diagnostics().targetFrames, 4800);
}

TEST(SenderPlayout, NewSenderPrimesAtTargetAndFadesIn)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples, 1.0f);
    EXPECT_EQ(playout.read(out), blockSamples);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; }));
    playout.enqueue(constantFrame(0.5f), 0, 0, Quality::stream);
    EXPECT_EQ(playout.read(out), blockSamples);  // 960 < 1920 buffered
    EXPECT_EQ(playout.drainedSenderPosition(), 0);
    playout.enqueue(constantFrame(0.5f), blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.read(out), 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[72], 0.5f * 72 / 144);
    EXPECT_FLOAT_EQ(out[143], 0.5f * 143 / 144);
    EXPECT_EQ(out[144], 0.5f);
    EXPECT_EQ(out[959], 0.5f);
    EXPECT_EQ(playout.drainedSenderPosition(), blockSamples);
    const auto d = playout.diagnostics();
    EXPECT_EQ(d.concealedFrames, 2 * blockSamples);
    EXPECT_EQ(d.fillFrames, blockSamples);
    EXPECT_EQ(d.dllDriftPpm, 0);
}

TEST(SenderPlayout, RunsDryMidBlockThenFadesBackIn)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    playout.enqueue(constantFrame(0.5f), 0, 0, Quality::stream);
    // Lands 480 frames after the first one: the gap is silence.
    playout.enqueue(constantFrame(0.5f), blockSamples + 480, 0, Quality::stream);
    EXPECT_EQ(playout.read(out), 0);
    EXPECT_EQ(playout.read(out), 0);
    EXPECT_EQ(playout.read(out), 480);
    EXPECT_EQ(out[479], 0.5f);
    EXPECT_FLOAT_EQ(out[480], 0.5f * 0.94f);
    EXPECT_FLOAT_EQ(out[481], 0.5f * 0.94f * 0.94f);
    EXPECT_EQ(playout.drainedSenderPosition(), 3 * blockSamples);  // kept moving through the concealment
    playout.enqueue(constantFrame(0.5f), 3 * blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.read(out), 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[100], 0.5f * 100 / 144);
    EXPECT_EQ(out[200], 0.5f);
}

TEST(SenderPlayout, AQuietSendersTailDiesAwayToZerosWithoutDenormals)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    playout.enqueue(constantFrame(0.5f), 0, 0, Quality::stream);
    playout.enqueue(constantFrame(0.5f), blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.read(out), 0);
    EXPECT_EQ(playout.read(out), 0);
    for (int block = 1; block <= 4; ++block) {
        EXPECT_EQ(playout.read(out), blockSamples) << "block " << block;
        for (int i = 0; i < blockSamples; ++i)
            ASSERT_NE(std::fpclassify(out[static_cast<size_t>(i)]), FP_SUBNORMAL) << "block " << block << " at " << i;
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float sample) { return sample == 0.0f; }));
}

// Twin playouts fed alike, one read with read() and one with
// readOrFlagSilence() into a buffer holding a marker: the silent blocks are
// exactly those read() fills with zeros, and they leave the marker in place.
TEST(SenderPlayout, SilentBlocksAreFlaggedOnceTheTailHasDiedAway)
{
    auto written = engineStyle();
    auto flagged = engineStyle();
    for (auto* playout : {&written, &flagged}) {
        playout->enqueue(constantFrame(0.5f), 0, 0, Quality::stream);
        playout->enqueue(constantFrame(0.5f), blockSamples, 0, Quality::stream);
    }
    // Two blocks of audio, the underrun's concealment, the tail dying to
    // zeros on its first sample, then silence.
    const std::vector<bool> expectSilent{false, false, false, false, true, true};
    std::vector<float> plain(blockSamples);
    for (size_t block = 0; block < expectSilent.size(); ++block) {
        std::vector<float> marked(blockSamples, 7.0f);
        const int concealed = written.read(plain);
        const SenderPlayout::Block read = flagged.readOrFlagSilence(marked);
        EXPECT_EQ(read.silent, expectSilent[block]) << "block " << block;
        EXPECT_EQ(read.concealed, concealed) << "block " << block;
        if (read.silent) {
            EXPECT_EQ(std::count(marked.begin(), marked.end(), 7.0f), blockSamples) << "block " << block;
            EXPECT_EQ(std::count(plain.begin(), plain.end(), 0.0f), blockSamples) << "block " << block;
        } else {
            EXPECT_EQ(marked, plain) << "block " << block;
        }
    }
    EXPECT_EQ(flagged.diagnostics().concealedFrames, written.diagnostics().concealedFrames);
}

// Primes a playout with `frames` frames of a loud constant and reads them all,
// ending in a whole-block underrun after `idleReads` reads without arrivals.
int targetAfterUnderrun(SenderPlayout playout, int frames)
{
    std::vector<float> out(blockSamples);
    for (int k = 0; k < frames; ++k)
        playout.enqueue(constantFrame(0.5f), int64_t{k} * blockSamples, 0, Quality::stream);
    int concealed = 0;
    for (int i = 0; i < frames && concealed < blockSamples; ++i)
        concealed = playout.read(out);
    EXPECT_EQ(playout.read(out), blockSamples);
    EXPECT_EQ(playout.diagnostics().fillFrames, 0);
    return playout.diagnostics().targetFrames;
}

TEST(SenderPlayout, UnderrunRaisesTargetOnlyWhileFramesArrive)
{
    // Two frames: the underrun comes two reads after the last arrival.
    EXPECT_EQ(targetAfterUnderrun(engineStyle(), 2), 2880);
    // Twelve frames: the target jumps to the fill at priming (11520), and the
    // underrun comes twelve reads after the last arrival: no raise.
    EXPECT_EQ(targetAfterUnderrun(engineStyle(), 12), 11520);
    // Fixed depth never moves.
    EXPECT_EQ(targetAfterUnderrun(
                  SenderPlayout(1920, SenderPlayout::ClockRecovery::depthOnly, Policy::fixed(), std::nullopt), 2),
              1920);
}

TEST(SenderPlayout, DeadlinePressureRaisesTargetUpToCap)
{
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::depthOnly, Policy::adaptive(3000), std::nullopt);
    std::vector<float> out(blockSamples);
    for (int k = 0; k < 2; ++k)
        playout.enqueue(constantFrame(0.5f), int64_t{k} * blockSamples, 0, Quality::stream);
    playout.read(out);
    playout.noteDeadlinePressure();
    playout.noteDeadlinePressure();
    playout.read(out);
    EXPECT_EQ(playout.diagnostics().targetFrames, 2880);  // two events are one raise
    playout.noteDeadlinePressure();
    playout.read(out);
    EXPECT_EQ(playout.diagnostics().targetFrames, 3000);  // capped

    SenderPlayout fixed(1920, SenderPlayout::ClockRecovery::depthOnly, Policy::fixed(), std::nullopt);
    for (int k = 0; k < 2; ++k)
        fixed.enqueue(constantFrame(0.5f), int64_t{k} * blockSamples, 0, Quality::stream);
    fixed.noteDeadlinePressure();
    fixed.read(out);
    EXPECT_EQ(fixed.diagnostics().targetFrames, 1920);
}

TEST(SenderPlayout, CalmStepsTargetDownToFloor)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    int64_t k = 0;
    for (; k < 4; ++k)
        playout.enqueue(sineFrame(k, 0.001, 100), k * blockSamples, 0, Quality::stream);
    playout.read(out);
    EXPECT_EQ(playout.diagnostics().targetFrames, 3840);  // jumped to the fill at priming
    auto step = [&] {
        playout.enqueue(sineFrame(k, 0.001, 100), k * blockSamples, 0, Quality::stream);
        ++k;
        playout.read(out);
    };
    for (int i = 0; i < 1400; ++i)
        step();
    EXPECT_EQ(playout.diagnostics().targetFrames, 3840);
    for (int i = 0; i < 100; ++i)
        step();
    EXPECT_EQ(playout.diagnostics().targetFrames, 2880);  // after 1500 calm reads
    for (int i = 0; i < 250; ++i)
        step();
    EXPECT_EQ(playout.diagnostics().targetFrames, 1920);
    for (int i = 0; i < 1000; ++i)
        step();
    EXPECT_EQ(playout.diagnostics().targetFrames, 1920);  // never below the floor
    EXPECT_EQ(playout.diagnostics().concealedFrames, 0);
}

TEST(SenderPlayout, LowTroughRaisesTarget)
{
    // A sender that keeps the fill just under one block: 250 reads of a low
    // trough while the peak fill reaches within a block of the target.
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    int64_t k = 0;
    for (; k < 2; ++k)
        playout.enqueue(sineFrame(k, 0.5, 100), k * blockSamples, 0, Quality::stream);
    for (int i = 0; i < 260; ++i) {
        playout.read(out);
        playout.enqueue(sineFrame(k, 0.5, 100), k * blockSamples, 0, Quality::stream);
        ++k;
    }
    EXPECT_EQ(playout.diagnostics().targetFrames, 1920);  // trough of 960 is not low

    // A sender whose frames arrive just in time: every block drains the
    // buffer, and every tenth read two frames come at once, so the fill
    // peaks at one block. From the third read on the trough stays under 480
    // frames; the 250th such read raises the target by one block.
    auto low = engineStyle();
    k = 0;
    for (; k < 2; ++k)
        low.enqueue(sineFrame(k, 0.5, 100), k * blockSamples, 0, Quality::stream);
    low.read(out);
    low.read(out);
    for (int i = 0; i < 251; ++i) {
        const int frames = i % 10 == 0 ? 2 : i % 10 == 1 ? 0 : 1;
        for (int f = 0; f < frames; ++f, ++k)
            low.enqueue(sineFrame(k, 0.5, 100), k * blockSamples, 0, Quality::stream);
        low.read(out);
        ASSERT_EQ(low.diagnostics().targetFrames, i < 249 ? 1920 : 2880) << "read " << i + 3;
    }
    EXPECT_EQ(low.diagnostics().concealedFrames, 0);  // never ran dry
}

TEST(SenderPlayout, OverflowCutsOneWholePeriodWhenLoud)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    std::vector<float> played;
    int64_t k = 0;
    for (; k < 2; ++k)
        playout.enqueue(sineFrame(k, 0.5, 109.3), k * blockSamples, 0, Quality::stream);
    playout.read(out);
    played.insert(played.end(), out.begin() + 144, out.end());
    for (; k < 8; ++k)
        playout.enqueue(sineFrame(k, 0.5, 109.3), k * blockSamples, 0, Quality::stream);
    const int fillBefore = playout.diagnostics().fillFrames;
    EXPECT_GE(fillBefore - 1920 - blockSamples, 2880);
    playout.read(out);
    played.insert(played.end(), out.begin(), out.end());
    const auto d = playout.diagnostics();
    EXPECT_EQ(d.periodOps, 1);
    EXPECT_NEAR(fillBefore - d.fillFrames, blockSamples + 109.3, 1.0);  // one period removed
    // Cut between matching rising zero crossings: the join is at most two
    // natural steps of the sine (2 x 0.0287).
    EXPECT_LT(maxStep(played), 0.06f);
}

TEST(SenderPlayout, OverflowDrainsQuietFramesInstead)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    int64_t k = 0;
    for (; k < 2; ++k)
        playout.enqueue(sineFrame(k, 0.001, 100), k * blockSamples, 0, Quality::stream);
    playout.read(out);
    for (; k < 8; ++k)
        playout.enqueue(sineFrame(k, 0.001, 100), k * blockSamples, 0, Quality::stream);
    playout.read(out);
    const auto d = playout.diagnostics();
    EXPECT_EQ(d.periodOps, 0);
    EXPECT_EQ(d.fillFrames, 1920);  // quiet frames above the target were skipped
}

TEST(SenderPlayout, UpgradeBlendsInAndOut)
{
    auto playout = engineStyle();
    for (int k = 0; k < 3; ++k)
        playout.enqueue(constantFrame(0.2f), int64_t{k} * blockSamples, 0, Quality::guess);
    playout.enqueue(constantFrame(0.9f), blockSamples, 0, Quality::guess);  // same rank: refused
    playout.enqueue(constantFrame(0.6f), blockSamples, 0, Quality::stream);
    playout.enqueue(constantFrame(0.9f), blockSamples, 0, Quality::rebuilt);    // lower rank: refused
    playout.enqueue(constantFrame(0.9f), blockSamples, 0, Quality::recovered);  // equal rank: refused
    const auto frame = readBack(playout, blockSamples, blockSamples);
    EXPECT_FLOAT_EQ(frame[0], 0.2f);
    EXPECT_FLOAT_EQ(frame[72], 0.4f);
    EXPECT_FLOAT_EQ(frame[500], 0.6f);
    EXPECT_FLOAT_EQ(frame[959 - 72], 0.4f);
    EXPECT_FLOAT_EQ(frame[959], 0.2f);
    const auto d = playout.diagnostics();
    EXPECT_EQ(d.blockedWrites, 3);
    EXPECT_EQ(d.mergedUpgrades, 1);
}

TEST(SenderPlayout, ConsecutiveUpgradesJoinWithoutFadingBack)
{
    auto playout = engineStyle();
    for (int k = 0; k < 3; ++k)
        playout.enqueue(constantFrame(0.2f), int64_t{k} * blockSamples, 0, Quality::guess);
    playout.enqueue(constantFrame(0.6f), blockSamples, 0, Quality::stream);
    playout.enqueue(constantFrame(0.6f), 2 * blockSamples, 0, Quality::stream);
    const auto joined = readBack(playout, blockSamples, 2 * blockSamples);
    EXPECT_FLOAT_EQ(joined[0], 0.2f);  // the first upgrade still fades in
    for (int i = 144; i < 2 * blockSamples - 144; ++i)
        ASSERT_FLOAT_EQ(joined[static_cast<size_t>(i)], 0.6f) << i;
    EXPECT_FLOAT_EQ(joined[2 * blockSamples - 1], 0.2f);  // the last one fades back out
    EXPECT_EQ(playout.diagnostics().mergedUpgrades, 2);
}

TEST(SenderPlayout, UpgradeOfPlayedFrameIsRefused)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    for (int k = 0; k < 3; ++k)
        playout.enqueue(constantFrame(0.2f), int64_t{k} * blockSamples, 0, Quality::guess);
    playout.read(out);
    playout.read(out);  // frame 0 and 1 played
    playout.enqueue(constantFrame(0.6f), 0, 0, Quality::stream);
    const auto d = playout.diagnostics();
    EXPECT_EQ(d.blockedWrites, 1);
    EXPECT_EQ(d.mergedUpgrades, 0);
}

TEST(SenderPlayout, AnchorsFirstFrameAndReanchorsRestartedSender)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    playout.enqueue(constantFrame(0.5f), 960'000, 0, Quality::stream);
    EXPECT_EQ(playout.drainedSenderPosition(), 960'000);
    playout.enqueue(constantFrame(0.5f), 960'960, 0, Quality::stream);
    playout.read(out);
    playout.read(out);
    EXPECT_EQ(playout.drainedSenderPosition(), 961'920);
    // The sender restarts at 0 with its frames now behind the reader: the
    // frame lands 8 frames ahead of the reader (1928), later than the frontier.
    playout.enqueue(constantFrame(0.5f), 0, 0, Quality::stream);
    EXPECT_EQ(playout.buffer().writeFrontier(), 1928 + blockSamples);
    EXPECT_EQ(playout.drainedSenderPosition(), -8);
    EXPECT_EQ(playout.diagnostics().lateDroppedFrames, 0);

    // With the frontier ahead of the reader, a restarted sender lands at the frontier.
    auto second = engineStyle();
    second.enqueue(constantFrame(0.5f), 960'000, 0, Quality::stream);
    second.enqueue(constantFrame(0.5f), 960'960, 0, Quality::stream);
    second.enqueue(constantFrame(0.5f), 0, 0, Quality::stream);
    EXPECT_EQ(second.buffer().writeFrontier(), 3 * blockSamples);
    EXPECT_EQ(second.drainedSenderPosition(), -2 * blockSamples);
}

TEST(SenderPlayout, JumpBeyondRingResetsAndReprimes)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    for (int k = 0; k < 3; ++k)
        playout.enqueue(constantFrame(0.5f), int64_t{k} * blockSamples, 0, Quality::stream);
    playout.read(out);
    // More than one second beyond the floor ahead of the reader.
    playout.enqueue(constantFrame(0.5f), 60 * blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.buffer().writeFrontier(), blockSamples);
    EXPECT_EQ(playout.read(out), blockSamples);  // re-priming towards the target (2880)
    EXPECT_EQ(playout.buffer().readFrameWhole(), 0);
    EXPECT_EQ(playout.drainedSenderPosition(), 60 * blockSamples);
    playout.enqueue(constantFrame(0.5f), 61 * blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.read(out), blockSamples);
    playout.enqueue(constantFrame(0.5f), 62 * blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.read(out), 0);
    EXPECT_EQ(playout.drainedSenderPosition(), 61 * blockSamples);
}

// A sender that jumps far ahead and delivers two frames before the next read:
// the reader restarts at 0, so the two frames must land at 0 and 960, not
// behind the position the reader had before the reset.
TEST(SenderPlayout, JumpWithFramesBeforeNextReadRestartsAtTheirStart)
{
    auto playout = engineStyle();
    std::vector<float> out(blockSamples);
    int64_t k = 0;
    for (; k < 2; ++k)
        playout.enqueue(sineFrame(k, 0.5, 109.3), k * blockSamples, 0, Quality::stream);
    for (int i = 0; i < 50; ++i, ++k) {
        playout.read(out);
        playout.enqueue(sineFrame(k, 0.5, 109.3), k * blockSamples, 0, Quality::stream);
    }
    ASSERT_EQ(playout.buffer().readFrameWhole(), 50 * blockSamples);
    const int64_t jumped = k + 100;  // two seconds ahead
    playout.enqueue(sineFrame(jumped, 0.5, 109.3), jumped * blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.drainedSenderPosition(), jumped * blockSamples);
    playout.enqueue(sineFrame(jumped + 1, 0.5, 109.3), (jumped + 1) * blockSamples, 0, Quality::stream);
    EXPECT_EQ(playout.buffer().writeFrontier(), 2 * blockSamples);
    EXPECT_EQ(playout.read(out), 0);  // primed again at once, with a fade-in
    EXPECT_EQ(playout.diagnostics().targetFrames, 1920);
    int64_t drained = playout.drainedSenderPosition();
    EXPECT_EQ(drained, (jumped + 1) * blockSamples);
    for (int64_t j = jumped + 2; j < jumped + 40; ++j) {
        playout.enqueue(sineFrame(j, 0.5, 109.3), j * blockSamples, 0, Quality::stream);
        ASSERT_EQ(playout.read(out), 0) << j;
        ASSERT_GT(playout.drainedSenderPosition(), drained) << j;
        drained = playout.drainedSenderPosition();
    }
    EXPECT_EQ(playout.diagnostics().targetFrames, 1920);
}

TEST(SenderPlayout, SpliceCountersAreSixtyFourBit)
{
    // Up to 48,000 single-sample splices a second pass 2^31 within a day.
    EXPECT_TRUE((std::is_same_v<decltype(SenderPlayout::Diagnostics::loudSplices), int64_t>));
    EXPECT_TRUE((std::is_same_v<decltype(SenderPlayout::Diagnostics::periodOps), int64_t>));
}

// Reads in lockstep with a sender whose clock runs `ppm` fast; arrivals are
// on the local clock, which is what the loop measures.
SenderPlayout::Diagnostics runDriftingSender(SenderPlayout& playout, double ppm, int reads, float* worstStep,
                                             std::vector<float> (*makeFrame)(int64_t) = nullptr)
{
    std::vector<float> out(blockSamples);
    std::vector<float> all;
    const double senderPeriod = 0.02 / (1 + ppm * 1e-6);
    int64_t k = 0;
    for (int tick = 0; tick < reads; ++tick) {
        const double now = tick * 0.02;
        while (k * senderPeriod <= now) {
            playout.enqueue(makeFrame ? makeFrame(k) : sineFrame(k, 0.5, 109.3), k * blockSamples, k * senderPeriod,
                            Quality::stream);
            ++k;
        }
        playout.read(out);
        if (tick > 10)
            all.insert(all.end(), out.begin(), out.end());
    }
    *worstStep = maxStep(all);
    return playout.diagnostics();
}

TEST(SenderPlayout, ReadAndEnqueueDoNotAllocate)
{
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::dllFeedforward, Policy::adaptive(28800), std::nullopt);
    std::vector<std::vector<float>> frames;
    for (int64_t k = 0; k < 200; ++k)
        frames.push_back(sineFrame(k, k % 50 < 25 ? 0.5 : 0.001, 109.3));
    std::vector<float> out(blockSamples);
    const long before = gAllocations.load();
    ASSERT_GT(before, 0);  // the counter sees this program's allocations
    for (int64_t k = 0; k < 200; ++k) {
        // Frames in bursts, with a duplicate, a concealment and its upgrade.
        const auto quality = k % 17 == 5 ? Quality::guess : Quality::stream;
        playout.enqueue(frames[static_cast<size_t>(k)], k * blockSamples, k * 0.02, quality);
        if (k % 17 == 6)
            playout.enqueue(frames[static_cast<size_t>(k - 1)], (k - 1) * blockSamples, k * 0.02, Quality::stream);
        if (k % 23 == 0)
            playout.enqueue(frames[static_cast<size_t>(k)], k * blockSamples, k * 0.02, Quality::stream);
        if (k % 7 != 0)
            playout.read(out);
        if (k % 31 == 0)
            playout.noteDeadlinePressure();
        (void)playout.diagnostics();
        (void)playout.drainedSenderPosition();
    }
    EXPECT_EQ(gAllocations.load() - before, 0);
    EXPECT_GT(playout.diagnostics().mergedUpgrades, 0);
}

TEST(SenderPlayout, LoopFeedforwardFollowsFastSender)
{
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::dllFeedforward, Policy::fixed(), std::nullopt);
    float worst = 0;
    const auto d = runDriftingSender(playout, 2000, 6000, &worst);
    EXPECT_NEAR(d.dllDriftPpm, 2000, 100);
    EXPECT_GT(d.appliedRatioPpm, 1500);
    EXPECT_GT(d.periodOps, 0);
    EXPECT_LT(d.fillFrames, 1920 + 2 * blockSamples);
    EXPECT_LE(d.concealedFrames, 2 * blockSamples);  // only the priming blocks
    EXPECT_LT(worst, 0.06f);
}

TEST(SenderPlayout, NoZeroCrossingsEscalatesSingleSampleSplices)
{
    // A loud signal that never crosses zero: period searches fail, so the
    // debt from a fast sender is paid by single samples below the escalated
    // threshold (its dips reach 0.01, above the quiet threshold of 0.005).
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::dllFeedforward, Policy::fixed(), std::nullopt);
    float worst = 0;
    const auto d = runDriftingSender(playout, 2000, 4000, &worst, [](int64_t k) {
        auto frame = sineFrame(k, 0.5, 109.3);
        for (float& v : frame)
            v = std::fabs(v) + 0.01f;
        return frame;
    });
    EXPECT_EQ(d.periodOps, 0);
    EXPECT_GT(d.loudSplices, 100);
    EXPECT_LT(d.fillFrames, 1920 + 2 * blockSamples);
}

TEST(SenderPlayout, DepthOnlyTrimHoldsSlowSender)
{
    auto playout = engineStyle();
    float worst = 0;
    const auto d = runDriftingSender(playout, -300, 6000, &worst);
    EXPECT_EQ(d.dllDriftPpm, 0);  // the loop is never updated
    EXPECT_LT(d.appliedRatioPpm, 0);
    EXPECT_LE(d.concealedFrames, 2 * blockSamples);
    EXPECT_GT(d.periodOps, 0);  // periods repeated to pay the negative debt
    EXPECT_LT(worst, 0.06f);
}

TEST(SenderPlayout, RatchetReadsContinuouslyAndNeverLowersTarget)
{
    SenderPlayout playout(1920, SenderPlayout::ClockRecovery::depthOnly, Policy::ratchet(28800), std::nullopt);
    float worst = 0;
    const auto d = runDriftingSender(playout, 500, 3000, &worst);
    EXPECT_EQ(d.targetFrames, 1920);
    EXPECT_GT(d.appliedRatioPpm, 0);
    EXPECT_EQ(d.periodOps, 0);
    EXPECT_LT(worst, 0.06f);
}

}  // namespace
}  // namespace rudodivo
