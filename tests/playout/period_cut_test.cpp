#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "playout/period_cut.h"
#include "support/playout_ring.h"

namespace rudodivo {
namespace {

using Ring = testing::PlayoutRing;
constexpr double cutPi = 3.14159265358979323846;

// A cutSine of period 100 whose rising zero crossings fall between frames 10
// and 11, 110 and 111, ...: a search from frame 0 finds the first at 11.
std::vector<float> cutSine(int count, double period = 100, double shift = 10.5)
{
    std::vector<float> v(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n)
        v[static_cast<size_t>(n)] = static_cast<float>(std::sin(2 * cutPi * (n - shift) / period));
    return v;
}

TEST(PeriodCut, FindsOnePeriodBetweenRisingCrossings)
{
    Ring ring(cutSine(3000));
    EXPECT_EQ(findPeriodCut(ring.buffer, 960), (PeriodCut{11, 100}));
    ring.buffer.setReadPosition(50);  // next crossing at 110: offset 61
    EXPECT_EQ(findPeriodCut(ring.buffer, 960), (PeriodCut{61, 100}));
}

TEST(PeriodCut, RefusesWhatCannotBeCut)
{
    Ring ring(cutSine(3000));
    EXPECT_FALSE(findPeriodCut(ring.buffer, 31).found());  // shorter than any allowed period
    EXPECT_FALSE(findPeriodCut(ring.buffer, 99).found());  // the period is longer than allowed

    Ring flat(std::vector<float>(3000, 0.5f));  // no crossing at all
    EXPECT_FALSE(findPeriodCut(flat.buffer, 960).found());

    // The first crossing must fall within the block: here it lies at 1000.
    std::vector<float> late(1000, -0.5f);
    const auto tail = cutSine(2000, 100, 0.5);
    late.insert(late.end(), tail.begin(), tail.end());
    Ring lateRing(late);
    EXPECT_FALSE(findPeriodCut(lateRing.buffer, 960).found());

    Ring tiny(std::vector<float>{-1.0f});  // fewer than two frames readable
    EXPECT_FALSE(findPeriodCut(tiny.buffer, 960).found());
}

TEST(PeriodCut, PassesOverCrossingsCloserThanTheShortestPeriod)
{
    // A wiggle crosses upward again at 20, 9 frames after the first
    // crossing; the period runs to the next crossing at least 32 on (111).
    auto samples = cutSine(3000);
    samples[17] = -0.1f;
    samples[18] = -0.1f;
    samples[19] = -0.1f;
    samples[20] = 0.2f;
    Ring ring(samples);
    EXPECT_EQ(findPeriodCut(ring.buffer, 960), (PeriodCut{11, 100}));
}

TEST(PeriodCut, FindsThePeriodWhereverTheRingWraps)
{
    // The ring holds 8192 frames: a timeline of 20000 wraps it twice (its
    // end lies at 16384). Rising crossings fall on frames 6011, 6111, ...
    struct Case {
        int64_t readFrame;
        PeriodCut expected;
    };
    const Case cases[] = {
        {16300, {11, 100}},   // ring end between the two crossings
        {16380, {31, 100}},   // ring end before the first crossing
        {16384, {27, 100}},   // the reader on the ring's first slot
        {16211, {100, 100}},  // the pair spans ring end and 128-frame read runs
        {16282, {29, 100}},   // second crossing on the first frame of a later run
        {16000, {11, 100}},   // the whole period before the ring end
        {16311, {100, 100}},  // a crossing on the reader's own frame does not count
    };
    std::vector<float> samples = cutSine(14000);
    std::vector<float> timeline(20000, -0.5f);
    std::copy(samples.begin(), samples.end(), timeline.begin() + 6000);
    for (const Case& c : cases) {
        testing::PlayoutRing ring(std::vector<float>{});
        ContinuousPlayoutBuffer& buffer = ring.buffer;
        // Written in steps that stay within the ring's room ahead of the reader.
        for (int64_t at = 0; at < 20000; at += 4000) {
            buffer.setReadPosition(std::max<int64_t>(at - 2000, 0));
            buffer.writeAtPosition(
                at, [&](int) { return timeline.data() + at; }, 4000, 1);
        }
        buffer.setReadPosition(c.readFrame);
        EXPECT_EQ(findPeriodCut(buffer, 960), c.expected) << "read at " << c.readFrame;
    }
}

}  // namespace
}  // namespace rudodivo
