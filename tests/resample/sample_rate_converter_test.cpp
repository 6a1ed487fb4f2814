/*
 * Checks sample-rate conversion at three levels: the integer arithmetic that says how many frames
 * a block is worth, the block converter, and the C functions that reach a converter through a
 * handle. The converter tests feed block after block, because the output depends on what went in
 * before: the first calls return 0 while the converter fills, and later counts follow a fractional
 * remainder carried from call to call. Delay, level and frequency are measured on the outputs
 * joined into one long buffer. The last table checks planned buffer writes and needs no converter.
 */
#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resample/kv_resampler.h"
#include "resample/resampling_math_policy.h"
#include "resample/soxr_resampler.h"

namespace rudodivo {
namespace {

namespace Math = ResamplingMathPolicy;
constexpr double pi = 3.14159265358979323846;

TEST(SoxrResampler, RefusesUselessOrBadConfigurations)
{
    // Equal rates leave nothing to convert, so no converter is made. A caller therefore gets null
    // both for a bad setup and for one that needs no conversion.
    EXPECT_EQ(SoxrResampler::create(48000, 48000, 960), nullptr);
    EXPECT_EQ(SoxrResampler::create(0, 48000, 960), nullptr);
    EXPECT_EQ(SoxrResampler::create(48000, 0, 960), nullptr);
    EXPECT_EQ(SoxrResampler::create(48000, 44100, 0), nullptr);
    // 2 to the power 32 would become 0 if cut to 32 bits, so the block size has to be checked at
    // its full width.
    EXPECT_EQ(SoxrResampler::create(48000, 44100, int64_t{1} << 32), nullptr);
    const auto resampler = SoxrResampler::create(48000, 44100, 960);
    ASSERT_NE(resampler, nullptr);
    // 960 x 44100 / 48000 is exactly 882, and 16 frames of headroom make 898.
    EXPECT_EQ(resampler->maxOutputFrames(), 898);
}

TEST(SoxrResampler, ThousandFrameBlocksCycleExactly)
{
    auto resampler = SoxrResampler::create(48000, 44100, 1000);
    ASSERT_NE(resampler, nullptr);
    std::vector<float> in(1000, 0.0f);
    std::vector<float> out(static_cast<size_t>(resampler->maxOutputFrames()));
    // A block is worth 1000 x 44100 / 48000 = 918.75 frames. The first call gives 918 and carries
    // 36000/48000. The next sums are 919.5, 919.25 and 919, so those calls give 919 and carry
    // 24000, 12000 and 0, and the fifth call starts over.
    const int64_t cycle[4] = {918, 919, 919, 919};
    int firstOutput = -1;
    for (int call = 0; call < 60; ++call) {
        const int64_t n = resampler->process(in.data(), 1000, out.data(), static_cast<int64_t>(out.size()));
        if (n == 0) {
            EXPECT_EQ(firstOutput, -1) << "no output after priming at call " << call;
            continue;
        }
        if (firstOutput < 0)
            firstOutput = call;
        // Indexing by the call number, not by the number of outputs, shows that the silent first
        // calls move the carry on too.
        EXPECT_EQ(n, cycle[call % 4]) << call;
    }
    EXPECT_GT(firstOutput, 0);  // start-up latency: the first calls give nothing
    EXPECT_EQ(918 + 919 + 919 + 919, 4000 * 44100 / 48000);
}

// 960 frames are worth exactly 882, so no remainder builds up and the count does not vary. The
// first call with output is not compared, because produced is still 0 at that point; from the next
// call on, a 0 would fail as well.
TEST(SoxrResampler, NineSixtyBlocksGiveEightEightyTwo)
{
    auto resampler = SoxrResampler::create(48000, 44100, 960);
    std::vector<float> in(960, 0.0f);
    std::vector<float> out(898);
    int produced = 0;
    for (int call = 0; call < 50; ++call) {
        const int64_t n = resampler->process(in.data(), 960, out.data(), 898);
        if (produced > 0) {
            EXPECT_EQ(n, 882);
        }
        produced += static_cast<int>(n);
    }
    EXPECT_GT(produced, 0);
}

TEST(SoxrResampler, OversizeBlockAndSmallCapacity)
{
    auto resampler = SoxrResampler::create(48000, 44100, 1000);
    std::vector<float> in(1001, 0.0f);
    std::vector<float> out(2000);
    // Too large: refused without touching the carry.
    EXPECT_EQ(resampler->process(in.data(), 1001, out.data(), 2000), 0);
    EXPECT_EQ(resampler->process(in.data(), 0, out.data(), 2000), 0);
    // Capacity below 918: refused, but the carry advances (36000 left over).
    EXPECT_EQ(resampler->process(in.data(), 1000, out.data(), 917), 0);
    // The same sum on a fresh accumulator: 44100000 = 918 x 48000 + 36000, so room for 917 frames
    // was one too few.
    Math::FractionalResampleAccumulator check;
    EXPECT_EQ(Math::scaledFrameCountWithCarry(1000, 48000, 44100, check), 918);
    EXPECT_EQ(check.carry, 36000);
    int64_t n = 0;
    // Starts at 1 because the refused call has already used the first step of the cycle. If output
    // began on the fifth pass of the loop, calls would be 6 and index 5 % 4 = 1 would ask for 919.
    int calls = 1;
    while (n == 0 && calls < 40) {
        n = resampler->process(in.data(), 1000, out.data(), 2000);
        ++calls;
    }
    const int64_t cycle[4] = {918, 919, 919, 919};
    EXPECT_EQ(n, cycle[(calls - 1) % 4]);
}

TEST(SoxrResampler, ResetRestartsLatencyAndCarry)
{
    auto resampler = SoxrResampler::create(48000, 44100, 1000);
    std::vector<float> in(1000, 0.0f);
    std::vector<float> out(1000);
    for (int i = 0; i < 30; ++i)
        resampler->process(in.data(), 1000, out.data(), 1000);
    resampler->reset();
    EXPECT_EQ(resampler->process(in.data(), 1000, out.data(), 1000), 0);
}

// Before a reset the converter hands out a steady level; after it, neither
// the old signal nor the old carry shows: silence comes out as exact zeros
// and the counts follow the cycle from its start (30 calls left the carry
// two steps into it).
TEST(SoxrResampler, ResetForgetsSignalAndCarry)
{
    const int64_t cycle[4] = {918, 919, 919, 919};
    auto resampler = SoxrResampler::create(48000, 44100, 1000);
    std::vector<float> level(1000, 0.5f);
    std::vector<float> silence(1000, 0.0f);
    std::vector<float> out(1000);
    int64_t n = 0;
    for (int call = 0; call < 30; ++call)
        n = resampler->process(level.data(), 1000, out.data(), 1000);
    // The thirtieth call has index 29, and 29 % 4 = 1, so 919 frames are due. Stopping here
    // otherwise also ensures that frame 917 holds fresh audio when its level is read.
    ASSERT_EQ(n, cycle[29 % 4]);
    EXPECT_NEAR(out[0], 0.5f, 1e-3);
    EXPECT_NEAR(out[917], 0.5f, 1e-3);

    resampler->reset();
    int outputs = 0;
    for (int call = 0; call < 12; ++call) {
        n = resampler->process(silence.data(), 1000, out.data(), 1000);
        if (n == 0) {
            EXPECT_EQ(outputs, 0) << "gap after output started at call " << call;
            continue;
        }
        ++outputs;
        EXPECT_EQ(n, cycle[call % 4]) << call;
        for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << "call " << call << " frame " << i;
    }
    // At most two of the twelve calls may be silent, so the test cannot pass by never having any
    // output to compare.
    EXPECT_GE(outputs, 10);
}

// One direction and block size for the latency test. The block is both the largest input the
// converter is created for and the size of each call.
struct LatencyCase {
    const char* name;
    int64_t sourceRate, targetRate;
    int block;
};

// GoogleTest finds this overload by argument-dependent lookup; without it, a failing case would be
// printed as raw bytes.
void PrintTo(const LatencyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Time from an impulse going in to its peak coming out, in ms, on the
// caller's timeline: a call that returns nothing counts as its share of
// silence, as it does for a caller that must play something every call.
double impulseLatencyMs(const LatencyCase& c, int64_t impulseAt)
{
    auto resampler = SoxrResampler::create(c.sourceRate, c.targetRate, c.block);
    EXPECT_NE(resampler, nullptr);
    // Advanced on every call, silent or not, so that it stays in step with the converter's own
    // carry. For 441 frames going from 44.1 to 48 kHz, a silent call adds 480 zeros, or 10 ms.
    Math::FractionalResampleAccumulator share;
    std::vector<float> in(static_cast<size_t>(c.block));
    std::vector<float> out(static_cast<size_t>(resampler->maxOutputFrames()));
    std::vector<float> timeline;
    for (int64_t done = 0; done < c.sourceRate; done += c.block) {
        for (int i = 0; i < c.block; ++i)
            in[static_cast<size_t>(i)] = done + i == impulseAt ? 1.0f : 0.0f;
        const int64_t n = resampler->process(in.data(), c.block, out.data(), static_cast<int64_t>(out.size()));
        const int64_t expected = Math::scaledFrameCountWithCarry(c.block, c.sourceRate, c.targetRate, share);
        if (n == 0)
            timeline.insert(timeline.end(), static_cast<size_t>(expected), 0.0f);
        else
            timeline.insert(timeline.end(), out.begin(), out.begin() + n);
    }
    const auto peak = std::max_element(timeline.begin(), timeline.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    // On an all-zero timeline the peak would be frame 0 and the latency a large negative number;
    // this check reports that case for what it is.
    EXPECT_GT(std::fabs(*peak), 0.5f);
    const double peakSeconds = static_cast<double>(peak - timeline.begin()) / static_cast<double>(c.targetRate);
    // Each position is turned into seconds at its own rate first, since frame numbers at different
    // rates cannot be subtracted. An impulse at 24017 of 48000 and a peak at 22154 of 44100 would
    // give 0.50236 - 0.50035 s, about 2.0 ms.
    return 1000 * (peakSeconds - static_cast<double>(impulseAt) / static_cast<double>(c.sourceRate));
}

class ConversionLatency : public ::testing::TestWithParam<LatencyCase> {};

// Conversion between 44.1 kHz and 48 kHz adds at most 3 ms, whatever the
// block size and wherever the impulse falls in the converter's blocks.
TEST_P(ConversionLatency, AtMostThreeMilliseconds)
{
    const LatencyCase c = GetParam();
    // Half a second is 50 blocks of 441 or 25 blocks of 960 frames, so with those sizes the
    // impulses fall 17, 101 and 233 frames into a block. Other sizes place them elsewhere.
    for (const int64_t impulseAt : {c.sourceRate / 2 + 17, c.sourceRate / 2 + 101, c.sourceRate / 2 + 233}) {
        const double latency = impulseLatencyMs(c, impulseAt);
        EXPECT_GT(latency, 0.0) << impulseAt;
        EXPECT_LE(latency, 3.0) << impulseAt;
    }
}

// The generator at the end makes the test names from the name field, so each has to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Blocks, ConversionLatency,
                         ::testing::Values(LatencyCase{"to_48k_in_10ms_blocks", 44100, 48000, 441},
                                           LatencyCase{"to_48k_in_4096_frame_blocks", 44100, 48000, 4096},
                                           LatencyCase{"to_48k_in_64_frame_blocks", 44100, 48000, 64},
                                           LatencyCase{"to_44k1_in_20ms_blocks", 48000, 44100, 960},
                                           LatencyCase{"to_44k1_in_100_frame_blocks", 48000, 44100, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// Level of a 1 kHz tone after conversion, in dB relative to the input.
double toneGainDb(int64_t sourceRate, int64_t targetRate, int block)
{
    auto resampler = SoxrResampler::create(sourceRate, targetRate, block);
    EXPECT_NE(resampler, nullptr);
    const double amplitude = 0.5;
    std::vector<float> in(static_cast<size_t>(block));
    std::vector<float> out(static_cast<size_t>(resampler->maxOutputFrames()));
    std::vector<float> all;
    // Runs on across blocks; starting again at 0 for each one would break the phase of the sine at
    // block borders and disturb the measured level.
    int64_t t = 0;
    for (int64_t done = 0; done < 2 * sourceRate; done += block) {
        for (int i = 0; i < block; ++i, ++t) {
            in[static_cast<size_t>(i)] =
                static_cast<float>(amplitude * std::sin(2 * pi * 1000.0 * static_cast<double>(t) / sourceRate));
        }
        const int64_t n = resampler->process(in.data(), block, out.data(), static_cast<int64_t>(out.size()));
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    // Skip the fade-up of the filter; measure whole seconds' worth of cycles.
    const size_t skip = static_cast<size_t>(targetRate / 10);
    const size_t count = static_cast<size_t>(targetRate);
    // 1.1 seconds are needed of the two fed in, which leaves room for the start-up calls that give
    // nothing.
    EXPECT_GE(all.size(), skip + count);
    double energy = 0;
    for (size_t i = skip; i < skip + count; ++i)
        energy += double(all[i]) * all[i];
    const double rms = std::sqrt(energy / static_cast<double>(count));
    // A sine of amplitude 0.5 has an rms of 0.5 / sqrt(2), about 0.354, so an unchanged level
    // gives 0 dB.
    return 20 * std::log10(rms / (amplitude / std::sqrt(2.0)));
}

TEST(SoxrResampler, KeepsToneLevelBothWays)
{
    EXPECT_NEAR(toneGainDb(44100, 48000, 441), 0.0, 0.1);
    EXPECT_NEAR(toneGainDb(48000, 44100, 960), 0.0, 0.1);
    EXPECT_NEAR(toneGainDb(44100, 48000, 4096), 0.0, 0.1);
}

TEST(SoxrResampler, ToneKeepsItsFrequency)
{
    auto resampler = SoxrResampler::create(48000, 44100, 960);
    std::vector<float> in(960);
    std::vector<float> out(898);
    std::vector<float> all;
    int64_t t = 0;
    for (int b = 0; b < 100; ++b) {
        for (auto& v : in)
            v = static_cast<float>(0.5 * std::sin(2 * pi * 1000.0 * static_cast<double>(t++) / 48000));
        const int64_t n = resampler->process(in.data(), 960, out.data(), 898);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    ASSERT_GT(all.size(), 44100u + 4410u);
    int crossings = 0;
    // Counts upward crossings only, one for each cycle. With <= before and > after, a sample of
    // exactly 0 is counted once, not twice.
    for (size_t i = 4410; i < 4410 + 44100; ++i)
        crossings += all[i - 1] <= 0 && all[i] > 0;
    EXPECT_NEAR(crossings, 1000, 1);
}

// Once output has started, a caller feeding blocks steadily never gets a
// call with no output, whatever the converter's internal block size.
TEST(SoxrResampler, NoGapsAfterStartAcrossRatesAndBlockSizes)
{
    std::mt19937 rng(3);
    // 48000 is left out because the other side of each pair is 48000 and create refuses equal
    // rates.
    const int64_t rates[] = {8000, 16000, 22050, 32000, 44100, 88200, 96000, 192000};
    for (const int64_t device : rates) {
        for (const bool toEngine : {true, false}) {
            const int64_t source = toEngine ? device : 48000;
            const int64_t target = toEngine ? 48000 : device;
            const int64_t maxInput = toEngine ? 4096 : 960;
            auto resampler = SoxrResampler::create(source, target, maxInput);
            ASSERT_NE(resampler, nullptr);
            std::uniform_int_distribution<int64_t> size(maxInput / 4, maxInput);
            std::vector<float> in(static_cast<size_t>(maxInput), 0.25f);
            std::vector<float> out(static_cast<size_t>(resampler->maxOutputFrames()));
            bool started = false;
            int gaps = 0;
            for (int call = 0; call < 400; ++call) {
                // Odd calls feed a full block and even calls a random one of at least a quarter of
                // it, so a small block right after a large one is covered.
                const int64_t frames = call % 2 ? maxInput : size(rng);
                const int64_t n = resampler->process(in.data(), frames, out.data(), resampler->maxOutputFrames());
                if (n > 0)
                    started = true;
                if (started && n == 0)
                    ++gaps;
            }
            EXPECT_TRUE(started) << source << " -> " << target;
            EXPECT_EQ(gaps, 0) << source << " -> " << target;
        }
    }
}

TEST(KVResampler, CInterfaceRejectsBadArguments)
{
    EXPECT_EQ(KVResamplerCreate(0, 48000, 44100), nullptr);
    EXPECT_EQ(KVResamplerCreate(960, -1, 44100), nullptr);
    // Destroy and reset both accept null, so a caller can clean up without first checking that
    // creation worked.
    KVResamplerDestroy(nullptr);
    KVResamplerReset(nullptr);
    float in[10] = {};
    float out[10] = {};
    EXPECT_EQ(KVResamplerProcessAndPull(nullptr, in, 10, out, 10), -1);
    KVResampler* r = KVResamplerCreate(10, 48000, 44100);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(KVResamplerProcessAndPull(r, in, 11, out, 10), -1);
    EXPECT_EQ(KVResamplerProcessAndPull(r, in, -1, out, 10), -1);
    EXPECT_EQ(KVResamplerProcessAndPull(r, in, 10, out, 0), -1);
    EXPECT_EQ(KVResamplerProcessAndPull(r, nullptr, 10, out, 10), -1);
    // 10 x 44100 / 48000 is 9.19, so 9 frames are due and 9 fit. The call is valid and answers 0,
    // which keeps "no audio" apart from the -1 of a bad argument.
    EXPECT_EQ(KVResamplerProcessAndPull(r, in, 10, out, 9), 0);
    KVResamplerDestroy(r);
}

TEST(ResamplingMathPolicy, CapacitiesAndScaledCounts)
{
    // The capacity is the scaled count plus 16. An input of zero frames is treated as giving one,
    // hence 17, and a source rate of 0 leaves 960 unscaled, hence 976.
    EXPECT_EQ(Math::resamplerOutputCapacity(960, 48000, 44100), 898);
    EXPECT_EQ(Math::resamplerOutputCapacity(4096, 44100, 48000), 4458 + 16);
    EXPECT_EQ(Math::resamplerOutputCapacity(0, 48000, 48000), 17);
    EXPECT_EQ(Math::resamplerOutputCapacity(960, 0, 48000), 976);

    Math::FractionalResampleAccumulator acc;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Math::scaledFrameCountWithCarry(441, 44100, 48000, acc), 480);
        EXPECT_EQ(acc.carry, 0);
    }
    Math::FractionalResampleAccumulator low;
    // One frame is worth 8000/48000, a sixth of a frame. A positive input still gives at least
    // one, and the carry keeps the full 8000 with nothing taken off for the frame handed out.
    EXPECT_EQ(Math::scaledFrameCountWithCarry(1, 48000, 8000, low), 1);
    EXPECT_EQ(low.carry, 8000);
    // Neither a negative count nor equal rates may disturb the carry.
    Math::FractionalResampleAccumulator untouched{5};
    EXPECT_EQ(Math::scaledFrameCountWithCarry(-3, 48000, 8000, untouched), 0);
    EXPECT_EQ(Math::scaledFrameCountWithCarry(7, 48000, 48000, untouched), 7);
    EXPECT_EQ(untouched.carry, 5);

    EXPECT_EQ(Math::scaledFrameCount(1, 48000, 8000), 1);
    EXPECT_EQ(Math::scaledFrameCount(3, 48000, 8000), 1);  // 0.5 rounds up
    // Offsets have no minimum of one: a sixth of a frame rounds to 0 here, while scaledFrameCount
    // raises it to 1.
    EXPECT_EQ(Math::scaledFrameOffset(1, 48000, 8000), 0);
    EXPECT_EQ(Math::scaledFrameOffset(-4, 48000, 8000), 0);
    EXPECT_EQ(Math::scaledFrameOffset(960, 48000, 44100), 882);

    // The longest count decides, wherever it stands in the list: 960 becomes 882.
    const std::vector<int64_t> counts{100, 960, 480};
    EXPECT_EQ(Math::assemblyFrameCount(counts, 48000, 44100), 882);
    EXPECT_EQ(Math::assemblyFrameCount(counts, 48000, 48000), 960);
    EXPECT_EQ(Math::assemblyFrameCount({}, 48000, 44100), 0);
    const std::vector<int64_t> none{0, -2};
    EXPECT_EQ(Math::assemblyFrameCount(none, 48000, 44100), 0);

    // The last argument is a starting remainder added before the division: 44100000 + 47999 =
    // 44147999 gives 919, where a remainder of 0 would give 918.
    EXPECT_EQ(Math::cumulativePlaybackPosition(3, 960, 48000, 44100, 0), 2646);
    EXPECT_EQ(Math::cumulativePlaybackPosition(1, 1000, 48000, 44100, 47999), 919);
    EXPECT_EQ(Math::cumulativePlaybackPosition(0, 960, 48000, 44100, 0), 0);
    EXPECT_EQ(Math::cumulativePlaybackPosition(2, 960, 0, 44100, 0), 1920);

    const std::vector<int64_t> offsets{0, 1, 3, 5};
    // 44100 x 3 / 48000 = 2.75625: both round to 3; 5 -> 4.59 -> 5 both.
    EXPECT_EQ(Math::legacyMaxPerPacketRoundingDriftSamples(offsets, 48000, 44100), 0);
    EXPECT_EQ(Math::legacyMaxPerPacketRoundingDriftSamples(offsets, 48000, 48000), 0);
}

struct PlanCase {
    const char* name;
    // The sum of readFloor and margin is the earliest position still open for writing; quantum is
    // the step in which a late head is cut off.
    int64_t position, frameCount, frontier, readFloor, capacity, margin, quantum;
    Math::PositionedWritePlan expected;
};

void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class PositionedWrite : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PositionedWrite, Plan)
{
    const PlanCase c = GetParam();
    EXPECT_EQ(
        Math::positionedWritePlan(c.position, c.frameCount, c.frontier, c.readFloor, c.capacity, c.margin, c.quantum),
        c.expected)
        << c.name;
}

// For "late quantum" the earliest position is 108, so a write at 101 is 7 frames late; a quantum
// of 5 rounds the cut up to 10 and leaves 10 frames from 111. With a quantum of 20, one late frame
// costs the whole block. For "overrun", 60 + 50 - 10 = 100 already reaches the capacity of 100, so
// nothing is written and the frontier stays at 50. These names hold spaces and serve only in
// messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionedWrite,
    ::testing::Values(PlanCase{"empty", 10, 0, 50, 0, 100, 8, 1, {0, 50, 0, 0, 50, false}},
                      PlanCase{"negative", -1, 5, 50, 0, 100, 8, 1, {0, 50, 0, 5, 50, false}},
                      PlanCase{"overrun", 60, 50, 50, 10, 100, 8, 1, {0, 50, 0, 50, 50, true}},
                      PlanCase{"gap", 60, 20, 50, 10, 100, 8, 1, {10, 60, 20, 0, 80, false}},
                      PlanCase{"late cut", 100, 20, 200, 100, 1000, 8, 1, {0, 108, 12, 8, 200, false}},
                      PlanCase{"late quantum", 101, 20, 200, 100, 1000, 8, 5, {0, 111, 10, 10, 200, false}},
                      PlanCase{"late whole refused", 107, 20, 200, 100, 1000, 8, 20, {0, 127, 0, 20, 200, false}},
                      PlanCase{"late extends", 190, 20, 200, 100, 1000, 8, 1, {0, 190, 20, 0, 210, false}}));

}  // namespace
}  // namespace rudodivo
