#include <algorithm>
#include <numeric>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "playout/continuous_playout_buffer.h"

namespace rudodivo {
namespace {

using Result = ContinuousPlayoutBuffer::WriteResult;

std::vector<float> ramp(int count, float start)
{
    std::vector<float> v(static_cast<size_t>(count));
    std::iota(v.begin(), v.end(), start);
    return v;
}

Result write(ContinuousPlayoutBuffer& buffer, int64_t position, const std::vector<float>& data, int quantum = 1)
{
    return buffer.writeAtPosition(
        position, [&](int) { return data.data(); }, static_cast<int>(data.size()), quantum);
}

TEST(ContinuousPlayoutBuffer, ClampsSizes)
{
    ContinuousPlayoutBuffer buffer(0, 10);
    EXPECT_EQ(buffer.channelCount(), 1);
    EXPECT_EQ(buffer.capacityFrames(), 64);
}

// A ring's samples taken from a buffer that played, and a new buffer made
// on them: all of its samples are zero, in every channel.
struct RecycledRing {
    int framesWritten;
    bool resetBetween;
    size_t writtenPerChannel;
};

class RecycledRingIsZero : public ::testing::TestWithParam<RecycledRing> {};

TEST_P(RecycledRingIsZero, InEveryChannel)
{
    const RecycledRing c = GetParam();
    ContinuousPlayoutBuffer played(2, 100);
    const std::vector<float> first = ramp(c.framesWritten, 1);
    played.writeAtPosition(
        0, [&](int) { return first.data(); }, c.framesWritten, 1);
    if (c.resetBetween) {
        played.reset();
        const std::vector<float> after = ramp(5, 1000);
        played.writeAtPosition(
            0, [&](int) { return after.data(); }, 5, 1);
    }
    ContinuousPlayoutBuffer::Samples ring = played.takeSamples();
    EXPECT_EQ(ring.count, 200u);
    EXPECT_EQ(ring.writtenPerChannel, c.writtenPerChannel);
    const float* place = ring.data.get();

    ContinuousPlayoutBuffer next(2, 100, std::move(ring));
    ContinuousPlayoutBuffer::Samples seen = next.takeSamples();
    EXPECT_EQ(seen.data.get(), place);  // the same memory, used again
    EXPECT_EQ(std::count(seen.data.get(), seen.data.get() + 200, 0.0f), 200);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecycledRingIsZero,
                         ::testing::Values(RecycledRing{30, false, 30}, RecycledRing{99, false, 99},
                                           RecycledRing{60, true, 60}));

TEST(ContinuousPlayoutBuffer, SamplesOfAnotherSizeAreNotUsedAgain)
{
    ContinuousPlayoutBuffer played(1, 100);
    write(played, 0, ramp(50, 1));
    ContinuousPlayoutBuffer::Samples ring = played.takeSamples();
    const float* place = ring.data.get();
    ContinuousPlayoutBuffer larger(1, 200, std::move(ring));
    ContinuousPlayoutBuffer::Samples seen = larger.takeSamples();
    EXPECT_NE(seen.data.get(), place);
    EXPECT_EQ(seen.count, 200u);
    EXPECT_EQ(std::count(seen.data.get(), seen.data.get() + 200, 0.0f), 200);
}

TEST(ContinuousPlayoutBuffer, GapBecomesSilenceEvenLongerThanRing)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    EXPECT_EQ(write(buffer, 0, ramp(10, 1)), (Result{10, 0, 0}));
    EXPECT_EQ(write(buffer, 20, ramp(10, 100)), (Result{10, 10, 0}));
    std::vector<float> back(30);
    ASSERT_TRUE(buffer.readBack(0, 0, 30, back.data()));
    EXPECT_EQ(back[9], 10);
    EXPECT_EQ(back[10], 0);
    EXPECT_EQ(back[19], 0);
    EXPECT_EQ(back[20], 100);
    EXPECT_EQ(buffer.diagSilenceFilledFrames(), 10);

    // The reader moved on past the frontier (concealing); a gap of 250 frames
    // is counted whole but only the ring's length before the block is zeroed.
    buffer.setReadPosition(250);
    EXPECT_EQ(write(buffer, 280, ramp(10, 1)), (Result{10, 250, 0}));
    std::vector<float> gap(30);
    ASSERT_TRUE(buffer.readBack(250, 0, 30, gap.data()));
    for (float v : gap)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(buffer.diagSilenceFilledFrames(), 260);
}

TEST(ContinuousPlayoutBuffer, RefusesBlockOverrunningReaderWithoutCounting)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    EXPECT_EQ(write(buffer, 0, ramp(99, 0)), (Result{99, 0, 0}));  // ends 99 beyond reader: allowed
    EXPECT_EQ(write(buffer, 99, ramp(1, 0)), (Result{0, 0, 1}));   // would end 100 beyond
    EXPECT_EQ(buffer.diagLateDroppedFrames(), 0);
    EXPECT_EQ(buffer.writeFrontier(), 99);
}

struct LateCase {
    int quantum;
    int64_t position;
    Result expected;
};

void PrintTo(const LateCase& c, std::ostream* os)
{
    *os << "quantum " << c.quantum << " at " << c.position;
}

class LateWrite : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateWrite, CutsOrRefusesNearReader)
{
    const LateCase c = GetParam();
    ContinuousPlayoutBuffer buffer(1, 1000);
    write(buffer, 0, ramp(200, 0));
    buffer.setReadPosition(100);
    const auto result = write(buffer, c.position, ramp(20, 1000), c.quantum);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(buffer.diagLateDroppedFrames(), c.expected.dropped);
    EXPECT_EQ(buffer.writeFrontier(), 200);
    if (c.expected.real > 0) {
        std::vector<float> back(1);
        ASSERT_TRUE(buffer.readBack(c.position + c.expected.dropped, 0, 1, back.data()));
        EXPECT_EQ(back[0], 1000 + c.expected.dropped);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LateWrite,
                         ::testing::Values(LateCase{20, 108, {20, 0, 0}},    // whole: starts 8 ahead
                                           LateCase{20, 107, {0, 0, 20}},    // whole quantum: all or nothing
                                           LateCase{1, 100, {12, 0, 8}},     // front before reader+8 cut off
                                           LateCase{1, 80, {0, 0, 20}},      // wholly behind
                                           LateCase{5, 101, {10, 0, 10}}));  // rounded up to quanta

TEST(ContinuousPlayoutBuffer, NegativePositionOrEmptyBlockIsDropped)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    EXPECT_EQ(write(buffer, -5, ramp(4, 0)), (Result{0, 0, 4}));
    EXPECT_EQ(buffer.writeAtPosition(
                  0, [](int) { return nullptr; }, 0, 1),
              (Result{0, 0, 0}));
    EXPECT_EQ(buffer.diagLateDroppedFrames(), 4);
}

TEST(ContinuousPlayoutBuffer, NullChannelDataWritesZeros)
{
    ContinuousPlayoutBuffer buffer(2, 100);
    const auto data = ramp(10, 1);
    buffer.writeAtPosition(
        0, [&](int c) { return c == 0 ? data.data() : nullptr; }, 10, 1);
    std::vector<float> back(10);
    ASSERT_TRUE(buffer.readBack(0, 1, 10, back.data()));
    for (float v : back)
        EXPECT_EQ(v, 0);
    ASSERT_TRUE(buffer.readBack(0, 0, 10, back.data()));
    EXPECT_EQ(back[9], 10);
}

// A block lands whole wherever it falls against the ring's end (100 frames
// here): before it, across it, from its first slot, or ending on its last.
// Channel 1 gets no data and must read back zeros over what was there.
struct RingPlacementCase {
    int64_t readerAt;
    int64_t position;
    int count;
};

TEST(ContinuousPlayoutBuffer, BlocksLandWholeWhereverTheyMeetTheRingsEnd)
{
    const RingPlacementCase cases[] = {
        {60, 99, 60},    // last slot, then 59 from the first
        {60, 99, 1},     // the last slot alone
        {90, 100, 80},   // from the first slot
        {99, 120, 78},   // within the ring
        {101, 150, 50},  // ending on the last slot
        {140, 180, 59},  // 20 before the end, 39 after
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << c.position << " count " << c.count);
        ContinuousPlayoutBuffer buffer(2, 100);
        const std::vector<float> fives(99, 5.0f);
        buffer.writeAtPosition(
            0, [&](int) { return fives.data(); }, 99, 1);
        buffer.setReadPosition(c.readerAt);
        const auto data = ramp(c.count, 1000);
        EXPECT_EQ(buffer
                      .writeAtPosition(
                          c.position, [&](int channel) { return channel == 0 ? data.data() : nullptr; }, c.count, 1)
                      .real,
                  c.count);
        std::vector<float> back(static_cast<size_t>(c.count));
        ASSERT_TRUE(buffer.readBack(c.position, 0, c.count, back.data()));
        EXPECT_EQ(back, data);
        ASSERT_TRUE(buffer.readBack(c.position, 1, c.count, back.data()));
        EXPECT_EQ(back, std::vector<float>(static_cast<size_t>(c.count), 0.0f));
    }
}

TEST(ContinuousPlayoutBuffer, ReadBackOfPassedFramesFails)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    write(buffer, 0, ramp(50, 0));
    buffer.setReadPosition(20);
    std::vector<float> back(10);
    EXPECT_FALSE(buffer.readBack(19, 0, 2, back.data()));
    EXPECT_TRUE(buffer.readBack(20, 0, 10, back.data()));
    EXPECT_FALSE(buffer.readBack(45, 0, 10, back.data()));
    EXPECT_TRUE(buffer.readBack(50, 0, 0, back.data()));
}

TEST(ContinuousPlayoutBuffer, InterpolatesWithCatmullRom)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    EXPECT_FALSE(buffer.interpolatedSample().has_value());
    write(buffer, 0, {0.0f, 1.0f, 4.0f, 9.0f, 16.0f});
    buffer.setReadPosition(2);
    EXPECT_EQ(buffer.interpolatedSample(), 4.0f);
    buffer.setFractionalReadPosition(1.5);
    // p0..p3 = 0, 1, 4, 9: the spline through a parabola gives 2.25.
    EXPECT_FLOAT_EQ(*buffer.interpolatedSample(), 2.25f);
    buffer.setFractionalReadPosition(2.5);  // needs frame 4: present
    EXPECT_TRUE(buffer.interpolatedSample().has_value());
    buffer.setFractionalReadPosition(3.5);  // needs frame 5: missing
    EXPECT_FALSE(buffer.interpolatedSample().has_value());
    buffer.setReadPosition(4);
    EXPECT_EQ(buffer.interpolatedSample(), 16.0f);
    buffer.setReadPosition(5);
    EXPECT_FALSE(buffer.interpolatedSample().has_value());
}

TEST(ContinuousPlayoutBuffer, ResetIsAdoptedAtNextSynchronisation)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    write(buffer, 0, ramp(60, 0));
    buffer.setReadPosition(40);
    buffer.reset();
    EXPECT_EQ(buffer.writeFrontier(), 0);
    EXPECT_EQ(buffer.diagRealWrittenFrames(), 0);
    EXPECT_EQ(buffer.readFrameWhole(), 40);
    EXPECT_EQ(buffer.fillFrames(), 0);
    buffer.synchronizeReader();
    EXPECT_EQ(buffer.readFrameWhole(), 0);
    EXPECT_EQ(buffer.readPosition(), 0);
}

// Between a reset and the reader's next synchronisation the reader's old
// position means nothing: it restarts at 0, so the writer counts from 0.
TEST(ContinuousPlayoutBuffer, WriterCountsFromZeroUntilReaderAdoptsReset)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    write(buffer, 0, ramp(90, 0));
    buffer.setReadPosition(80);
    buffer.reset();
    EXPECT_EQ(buffer.adoptedReadFrameWhole(), 0);
    EXPECT_EQ(write(buffer, 0, ramp(30, 0)), (Result{30, 0, 0}));
    // Late data 8 or more frames ahead of a reader at 0 is written whole.
    EXPECT_EQ(write(buffer, 10, ramp(10, 50)), (Result{10, 0, 0}));
    std::vector<float> back(10);
    ASSERT_TRUE(buffer.readBack(10, 0, 10, back.data()));
    EXPECT_EQ(back[0], 50);
    // A block ending 100 frames beyond a reader at 0 would overrun it.
    EXPECT_EQ(write(buffer, 30, ramp(70, 0)), (Result{0, 0, 70}));
    EXPECT_EQ(write(buffer, 30, ramp(69, 0)), (Result{69, 0, 0}));
    buffer.synchronizeReader();
    buffer.setReadPosition(40);
    EXPECT_EQ(buffer.adoptedReadFrameWhole(), 40);
}

TEST(ContinuousPlayoutBuffer, RewindIsBoundedByTimelineStart)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    write(buffer, 0, ramp(60, 0));
    buffer.setReadPosition(30);
    EXPECT_EQ(buffer.rewindFrames(-3), 0);
    EXPECT_EQ(buffer.rewindFrames(10), 10);
    EXPECT_EQ(buffer.readFrameWhole(), 20);
    EXPECT_EQ(buffer.rewindFrames(50), 20);
    EXPECT_EQ(buffer.readFrameWhole(), 0);
    EXPECT_EQ(buffer.rewindFrames(1), 0);
    EXPECT_EQ(buffer.readableAhead(), 60);
}

TEST(ContinuousPlayoutBuffer, PendingDropKeepsInterpolationFramesReadable)
{
    ContinuousPlayoutBuffer buffer(1, 100);
    write(buffer, 0, ramp(20, 0));
    buffer.requestDrop(50);
    buffer.synchronizeReader();
    EXPECT_EQ(buffer.readFrameWhole(), 17);  // three frames stay readable
    buffer.requestDrop(5);
    buffer.synchronizeReader();  // fewer than four ahead: discarded
    EXPECT_EQ(buffer.readFrameWhole(), 17);
    buffer.requestDrop(1);
    write(buffer, 20, ramp(10, 0));
    buffer.synchronizeReader();
    EXPECT_EQ(buffer.readFrameWhole(), 18);
}

}  // namespace
}  // namespace rudodivo
