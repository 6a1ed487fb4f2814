/*
 * Tests ChannelRing, which takes samples from a writer at the device's pace and hands frames to a
 * reader at the tick's pace. Each test writes into a ring, reads from it and judges the outcome
 * mainly through diagSnapshot(), whose counters cover only the time since the previous snapshot,
 * so where a test takes one matters. The first part checks start, headroom, resync, interpolation
 * and clipping on exact sample counts. The second part plays two clocks against each other on
 * simulated time, and the last test uses two real threads.
 */
#include "audio/channel_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

namespace rudodivo {
namespace {

// One frame is one tick: 0.02 s × 48000 = 960 samples. The three constants must keep this
// relation, or a writer at sampleRateHz would no longer count as zero drift in runDrift.
constexpr size_t frameLength = 960;
constexpr double tickSeconds = 0.02;
constexpr double sampleRateHz = 48000;

// A count of 0, as in the first start case, still calls write, with the data() of an empty vector,
// which may be null.
void writeConstant(ChannelRing& ring, size_t count, float value = 0.25f)
{
    const std::vector<float> samples(count, value);
    ring.write(samples.data(), samples.size());
}

// The scale is the device rate divided by 48 kHz. At 1.0 the sizes are 320 ms, 60 ms and 30 ms of
// samples; at 44.1 kHz the scale is 0.91875, so 15360 becomes 14112 and 2880 becomes 2646, the
// same durations at the lower rate.
TEST(ChannelRingTest, SizesScaleWithTheDeviceRate)
{
    ChannelRing capture(1.0);
    EXPECT_EQ(capture.capacity(), 15360u);
    EXPECT_DOUBLE_EQ(capture.targetFill(), 2880);
    EXPECT_DOUBLE_EQ(capture.troughFill(), 1440);

    ChannelRing bridge(44100.0 / 48000.0);
    EXPECT_EQ(bridge.capacity(), 14112u);
    EXPECT_DOUBLE_EQ(bridge.targetFill(), 2646);
}

struct StartCase {
    double rateScale;
    size_t written;
    bool reads;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// struct. It makes a failing case show its values instead of raw bytes.
void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << "rate scale " << c.rateScale << " written " << c.written;
}

class ChannelRingStartTest : public ::testing::TestWithParam<StartCase> {};

// The cases sit one sample on either side of the cushion at both rates, so a comparison that is
// off by one fails here.
TEST_P(ChannelRingStartTest, ReadingStartsOnceTheCushionIsWritten)
{
    const StartCase c = GetParam();
    ChannelRing ring(c.rateScale);
    writeConstant(ring, c.written);
    // -7 lies outside the ±1 that a read at gain 1 can produce, so finding it afterwards proves
    // that the failed read wrote nothing there.
    std::vector<float> out(frameLength, -7.0f);
    EXPECT_EQ(ring.read(out.data(), frameLength, 1.0f), c.reads);
    const auto snapshot = ring.diagSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->underruns, c.reads ? 0 : 1);
    EXPECT_EQ(snapshot->reads, c.reads ? 1 : 0);
    if (c.reads) {
        // The first read began 60 ms behind the writer.
        EXPECT_NEAR(snapshot->fill + snapshot->readSamples, ring.targetFill(), 1e-9);
    } else {
        // Before the first successful read there is no read position to measure from, and the fill
        // is reported as -1.
        EXPECT_EQ(snapshot->fill, -1);
        EXPECT_EQ(out.front(), -7.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ChannelRingStartTest,
                         ::testing::Values(StartCase{1.0, 0, false}, StartCase{1.0, 2879, false},
                                           StartCase{1.0, 2880, true}, StartCase{44100.0 / 48000.0, 2645, false},
                                           StartCase{44100.0 / 48000.0, 2646, true}));

struct HeadroomCase {
    size_t available;
    bool reads;
};

void PrintTo(const HeadroomCase& c, std::ostream* os)
{
    *os << "available " << c.available;
}

class ChannelRingHeadroomTest : public ::testing::TestWithParam<HeadroomCase> {};

// A read of 960 needs 968 unread samples: 967 must fail and 968 must succeed. The failure has to
// leave the position, the fill and the output as they were, so that the tick can try again later.
TEST_P(ChannelRingHeadroomTest, AFrameNeedsEightSamplesBeyondIt)
{
    const HeadroomCase c = GetParam();
    // At half rate the cushion is 1440 and the trough 720: a first read of
    // 720 lands the low point exactly on the trough, so it moves at step 1
    // and leaves the read position on a whole sample, 720 behind the writer.
    ChannelRing ring(0.5);
    writeConstant(ring, 1440);
    std::vector<float> out(frameLength, -7.0f);
    ASSERT_TRUE(ring.read(out.data(), 720, 1.0f));
    // This snapshot also clears the counters, so the one after the second read counts that read
    // alone.
    ASSERT_DOUBLE_EQ(ring.diagSnapshot()->fill, 720);
    // 720 samples are still unread, so topping up by the difference leaves exactly c.available of
    // them.
    writeConstant(ring, c.available - 720);

    std::fill(out.begin(), out.end(), -7.0f);
    EXPECT_EQ(ring.read(out.data(), frameLength, 1.0f), c.reads);
    const auto snapshot = ring.diagSnapshot();
    ASSERT_TRUE(snapshot.has_value());
    if (c.reads) {
        EXPECT_EQ(snapshot->reads, 1);
        EXPECT_NEAR(out.back(), 0.25f, 1e-6f);
    } else {
        EXPECT_EQ(snapshot->underruns, 1);
        EXPECT_EQ(snapshot->reads, 0);
        EXPECT_DOUBLE_EQ(snapshot->fill, static_cast<double>(c.available));  // nothing moved
        EXPECT_EQ(out.front(), -7.0f);                                       // output untouched
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ChannelRingHeadroomTest,
                         ::testing::Values(HeadroomCase{967, false}, HeadroomCase{968, true}));

// Zero-length reads let the test run the reader's checks without using up samples, so the fill
// changes only through writes and the resync. The limit is inclusive: 14400 unread samples stay,
// and one more drops the reader back to 2880 behind the writer.
TEST(ChannelRingTest, ARunawayWriterPullsTheReaderBackToTheCushion)
{
    ChannelRing ring(1.0);
    std::vector<float> out(frameLength);
    writeConstant(ring, 2880);
    ASSERT_TRUE(ring.read(out.data(), 0, 1.0f));  // reading starts at 0, nothing moves

    // capacity - margin = 14400 unread samples are still allowed.
    writeConstant(ring, 14400 - 2880);
    ASSERT_TRUE(ring.read(out.data(), 0, 1.0f));
    auto snapshot = ring.diagSnapshot();
    EXPECT_EQ(snapshot->resyncs, 0);
    EXPECT_DOUBLE_EQ(snapshot->fill, 14400);

    writeConstant(ring, 1);
    ASSERT_TRUE(ring.read(out.data(), 0, 1.0f));
    snapshot = ring.diagSnapshot();
    EXPECT_EQ(snapshot->resyncs, 1);
    EXPECT_DOUBLE_EQ(snapshot->fill, 2880);
    // Only the single sample written since the last snapshot is counted, not the 14400 before it.
    EXPECT_EQ(snapshot->writtenSamples, 1);
}

// The reader falls 17880 samples behind, past the 14400 allowed, but no read or underrun follows
// before the snapshot, which therefore comes back empty.
TEST(ChannelRingTest, AResyncWithoutReadsOrUnderrunsIsNotReported)
{
    ChannelRing ring(1.0);
    std::vector<float> out(frameLength);
    writeConstant(ring, 2880);
    ASSERT_TRUE(ring.read(out.data(), 0, 1.0f));
    ASSERT_TRUE(ring.diagSnapshot().has_value());
    writeConstant(ring, 15000);
    EXPECT_FALSE(ring.diagSnapshot().has_value());
    ASSERT_TRUE(ring.read(out.data(), 0, 1.0f));
    // The resync is not carried over either: the empty snapshot before this read has already used
    // it up.
    EXPECT_EQ(ring.diagSnapshot()->resyncs, 0);
}

// Even a zero-length read counts as a read and sets the starting position. With 3000 samples
// written it begins at sample 120, which gives the fill of 2880.
TEST(ChannelRingTest, AReadOfNothingSucceedsAndMovesNothing)
{
    ChannelRing ring(1.0);
    writeConstant(ring, 3000);
    float untouched = -7.0f;
    EXPECT_TRUE(ring.read(&untouched, 0, 1.0f));
    EXPECT_EQ(untouched, -7.0f);
    const auto snapshot = ring.diagSnapshot();
    EXPECT_EQ(snapshot->reads, 1);
    EXPECT_EQ(snapshot->readSamples, 0);
    EXPECT_DOUBLE_EQ(snapshot->fill, 2880);
}

TEST(ChannelRingTest, InterpolatesAlongTheSignalAtTheCorrectedStep)
{
    // Exactly one cushion is written, so reading starts at sample 0 and output i lies at i × step.
    // The ramp peaks at 2879 / 4096, about 0.70, and the tolerance holds only if the soft clip
    // leaves such levels alone.
    ChannelRing ring(1.0);
    std::vector<float> ramp(2880);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 4096.0f;
    }
    ring.write(ramp.data(), ramp.size());

    // First read: 1920 left behind it, 480 above the trough, so the reader
    // runs 480 × 2e-6 fast; the cubic reproduces a ramp exactly.
    const double step = 1.0 + 480 * 2e-6;
    std::vector<float> out(frameLength);
    ASSERT_TRUE(ring.read(out.data(), frameLength, 1.0f));
    for (size_t i = 0; i < frameLength; ++i) {
        ASSERT_NEAR(out[i], static_cast<double>(i) * step / 4096.0, 2e-6) << "sample " << i;
    }
    // 960 × 1.00096 = 960.9216: the count is fractional because it measures how far the position
    // moved, not how many samples were returned.
    EXPECT_NEAR(ring.diagSnapshot()->readSamples, frameLength * step, 1e-6);
}

struct ClipCase {
    float gain;
    float bound;
};

void PrintTo(const ClipCase& c, std::ostream* os)
{
    *os << "gain " << c.gain;
}

class ChannelRingClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ChannelRingClipTest, SoftClipsBeforeTheGain)
{
    const ClipCase c = GetParam();
    ChannelRing ring(1.0);
    writeConstant(ring, 6000, 1.5f);
    std::vector<float> out(frameLength);
    for (int read = 0; read < 2; ++read) {
        ASSERT_TRUE(ring.read(out.data(), frameLength, c.gain));
        for (const float sample : out) {
            ASSERT_LE(std::abs(sample), c.bound + 1e-6f);
        }
    }
    EXPECT_GT(std::abs(out.back()), c.bound * 0.9f);  // clipped, not silenced
}

INSTANTIATE_TEST_SUITE_P(Gains, ChannelRingClipTest, ::testing::Values(ClipCase{1.0f, 1.0f}, ClipCase{0.5f, 0.5f}));

// Two clocks meeting in a ring, on simulated time: a device writing blocks at
// its own rate and the tick reading 960 samples every 20 ms.
struct DriftRun {
    int64_t resyncs = 0;
    int64_t underrunsAfterStart = 0;
    double minMove = std::numeric_limits<double>::max();  // per read, after the first
    double maxMove = 0;
    double settledLowFill = std::numeric_limits<double>::max();  // lowest fill after reads, last third
    double settledHighFill = 0;
    double settledMeanStep = 0;
};

// Jumps from event to event, always handling the earlier of the next write and the next read, so a
// minute of audio needs no waiting and gives the same result each run. The output samples are not
// examined, only the movement and the fill.
DriftRun runDrift(double writerRate, double seconds, size_t writerBlock)
{
    ChannelRing ring(1.0);
    std::vector<float> block(writerBlock);
    std::vector<float> out(frameLength);
    DriftRun run;
    const double writerPeriod = static_cast<double>(writerBlock) / writerRate;
    double nextWrite = 0;
    double nextRead = tickSeconds;
    int64_t writerSample = 0;
    bool started = false;
    double settledMoved = 0;
    int settledReads = 0;
    while (nextRead <= seconds) {
        // On a tie the write goes first, so a block due at the tick is available to that tick's
        // read.
        if (nextWrite <= nextRead) {
            for (float& sample : block) {
                sample = 0.5f * static_cast<float>(
                                    std::sin(2.0 * M_PI * 440.0 * static_cast<double>(writerSample++) / sampleRateHz));
            }
            ring.write(block.data(), block.size());
            nextWrite += writerPeriod;
            continue;
        }
        const bool read = ring.read(out.data(), frameLength, 1.0f);
        // Taken after each attempt, so readSamples is the movement of this one read and resyncs
        // can be summed.
        const auto snapshot = ring.diagSnapshot();
        run.resyncs += snapshot ? snapshot->resyncs : 0;
        // Failures before the first success are just the cushion filling up and are not counted.
        if (started && !read) {
            ++run.underrunsAfterStart;
        }
        if (read) {
            if (started) {
                run.minMove = std::min(run.minMove, snapshot->readSamples);
                run.maxMove = std::max(run.maxMove, snapshot->readSamples);
            }
            // The first two thirds give the drift steering time to settle; in a 60 s run the
            // settled figures come from the last 20 s.
            if (nextRead > seconds * 2 / 3) {
                run.settledLowFill = std::min(run.settledLowFill, snapshot->fill);
                run.settledHighFill = std::max(run.settledHighFill, snapshot->fill);
                settledMoved += snapshot->readSamples;
                ++settledReads;
            }
            started = true;
        }
        nextRead += tickSeconds;
    }
    // The average step is input samples moved per output sample. With no successful read in the
    // last third it would be 0 / 0, a NaN, which fails the EXPECT_NEAR of the callers.
    run.settledMeanStep = settledMoved / (settledReads * static_cast<double>(frameLength));
    return run;
}

struct DriftCase {
    double drift;  // writer rate = 48 kHz × (1 + drift)
    size_t writerBlock;
};

void PrintTo(const DriftCase& c, std::ostream* os)
{
    *os << "drift " << c.drift << " block " << c.writerBlock;
}

class ChannelRingDriftTest : public ::testing::TestWithParam<DriftCase> {};

TEST_P(ChannelRingDriftTest, HoldsTheCushionWithoutJumps)
{
    const DriftCase c = GetParam();
    const DriftRun run = runDrift(sampleRateHz * (1 + c.drift), 60, c.writerBlock);
    EXPECT_EQ(run.resyncs, 0);
    EXPECT_EQ(run.underrunsAfterStart, 0);
    // The reader moves smoothly: never more than the 0.5 % correction.
    EXPECT_GE(run.minMove, frameLength * 0.995 - 1e-9);
    // In numbers, a read of 960 may move between 955.2 and 964.8 samples. A resync or a jump in
    // step would break this band.
    EXPECT_LE(run.maxMove, frameLength * 1.005 + 1e-9);
    // Settled: the reader follows the writer's rate, and the fill stays
    // between the trough and the ring's far end.
    EXPECT_NEAR(run.settledMeanStep, 1 + c.drift, 1e-4);
    EXPECT_GT(run.settledLowFill, 100);
    // 14400 is the fill beyond which the reader is resynced.
    EXPECT_LT(run.settledHighFill, 15360 - 960);
}

// Slow writers lean on the steeper slope below the trough: at 2e-6 per sample
// the reader could slow down by only 0.29 % before the ring ran dry.
INSTANTIATE_TEST_SUITE_P(Writers, ChannelRingDriftTest,
                         ::testing::Values(DriftCase{0.0, 960}, DriftCase{0.0, 256}, DriftCase{0.001, 512},
                                           DriftCase{0.004, 512}, DriftCase{-0.004, 512}, DriftCase{0.004, 1024},
                                           DriftCase{-0.004, 1024}, DriftCase{-0.0025, 480}));

TEST(ChannelRingTest, SameRateSettlesAtStepOneOnTheTrough)
{
    ChannelRing ring(1.0);
    std::vector<float> frame(frameLength, 0.1f);
    std::vector<float> out(frameLength);
    // These two frames plus the one written in the first tick make 2880, so the very first read
    // already succeeds and the loop can assert each one.
    ring.write(frame.data(), frameLength);
    ring.write(frame.data(), frameLength);
    double lastMove = 0;
    double lowFill = 0;
    for (int tick = 0; tick < 3000; ++tick) {  // one minute
        ring.write(frame.data(), frameLength);
        ASSERT_TRUE(ring.read(out.data(), frameLength, 1.0f)) << "tick " << tick;
        const auto snapshot = ring.diagSnapshot();
        lastMove = snapshot->readSamples;
        lowFill = snapshot->fill;
    }
    // The tolerance of 2e-5 in step matches a low point 10 samples off the trough at 2e-6 per
    // sample. The first read leaves about 480 too many, and each tick works off roughly 0.2 % of
    // the excess, hence the 3000 ticks.
    EXPECT_NEAR(lastMove, frameLength, frameLength * 2e-5);
    EXPECT_NEAR(lowFill, 1440, 15);
}

// A lasting rate difference needs a lasting offset: the step stays at 1.001 only while the low
// point stays above the trough. The run is twice as long as the drift cases because its tolerance
// is five times tighter.
TEST(ChannelRingTest, AFastWriterHoldsTheLowPointAboveTheTrough)
{
    const DriftRun run = runDrift(sampleRateHz * 1.001, 120, frameLength);
    // Step 1.001 is what a low-point estimate 500 samples above the trough gives.
    EXPECT_NEAR(run.settledMeanStep, 1.001, 2e-5);
    EXPECT_GT(run.settledLowFill, 1440);
}

// The writer thread only calls write; read and diagSnapshot both stay on the test's thread. The
// writer pushes 200 s of audio as fast as it can, so the reader may be overrun at any moment and
// the sample positions are unpredictable. Only properties that hold regardless are checked: finite
// values and the clip bound times the gain.
TEST(ChannelRingTest, WriterAndReaderOnTwoThreads)
{
    ChannelRing ring(1.0);
    constexpr int writes = 20000;
    constexpr size_t blockSamples = 480;
    std::atomic<int> written{0};
    std::thread writer([&] {
        std::vector<float> block(blockSamples);
        for (int i = 0; i < writes; ++i) {
            for (size_t s = 0; s < blockSamples; ++s) {
                block[s] = 0.9f * static_cast<float>(
                                      std::sin(0.01 * static_cast<double>(s + static_cast<size_t>(i) * blockSamples)));
            }
            ring.write(block.data(), blockSamples);
            written.store(i + 1, std::memory_order_release);
            // Yielding now and then lets the reader run between writes, even on a machine with few
            // cores.
            if (i % 4 == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<float> out(frameLength);
    int64_t reads = 0;
    int64_t attempts = 0;
    int64_t underruns = 0;
    while (written.load(std::memory_order_acquire) < writes) {
        ++attempts;
        if (ring.read(out.data(), frameLength, 0.8f)) {
            for (const float sample : out) {
                ASSERT_TRUE(std::isfinite(sample));
                ASSERT_LE(std::abs(sample), 0.8f + 1e-6f);
            }
        }
        if (const auto snapshot = ring.diagSnapshot()) {
            reads += snapshot->reads;
            underruns += snapshot->underruns;
        }
        std::this_thread::yield();
    }
    writer.join();
    // Each attempt must be counted exactly once, as a read or as an underrun, even though the
    // counters are collected and cleared while the writer is running.
    EXPECT_EQ(reads + underruns, attempts);
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace rudodivo
