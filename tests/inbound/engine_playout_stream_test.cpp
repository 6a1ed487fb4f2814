// The keyed flags beside a sender's playout.

#include <gtest/gtest.h>

#include <vector>

#include "inbound/engine_playout_stream.h"

namespace rudodivo {
namespace {

constexpr int frameSamples = 960;

void enqueueFrame(EnginePlayoutStream& stream, std::int64_t number, bool keyed)
{
    const std::vector<float> frame(frameSamples, 0.1f);
    // The position counts samples and the time counts seconds at 20 ms a frame, so both grow in
    // step with the frame number.
    stream.enqueue(frame, number * frameSamples, static_cast<double>(number) * 0.02, keyed,
                   SenderPlayout::FrameQuality::stream);
}

TEST(EnginePlayoutStream, KeepsTheNewest128FlagsWhenNothingIsRead)
{
    EnginePlayoutStream stream;
    for (int n = 0; n < 200; ++n) {
        enqueueFrame(stream, n, n % 2 == 0);
    }
    // No read takes a flag out, so an unbounded queue would report 200 here.
    EXPECT_EQ(stream.pendingFlagCount(), 128u);
}

TEST(EnginePlayoutStream, DrainedKeyedFollowsTheNewestPassedFrame)
{
    // Frames 0-5 unkeyed, 6-11 keyed, 12-29 unkeyed.
    EnginePlayoutStream stream;
    for (int n = 0; n < 30; ++n) {
        enqueueFrame(stream, n, n >= 6 && n < 12);
    }
    std::vector<float> out(frameSamples);
    bool sawKeyed = false;
    bool sawReleaseAfterKeyed = false;
    for (int tick = 0; tick < 30; ++tick) {
        // Flag and position are both taken before the read, so they describe the same moment. The
        // expectation follows the position and not the tick, as the playout need not pass one
        // frame per read.
        const bool keyed = stream.drainedKeyed();
        const std::int64_t passed = stream.drainedSenderPosition() / frameSamples;
        EXPECT_EQ(keyed, passed >= 6 && passed < 12) << "tick " << tick << " passed frame " << passed;
        sawKeyed = sawKeyed || keyed;
        sawReleaseAfterKeyed = sawReleaseAfterKeyed || (sawKeyed && !keyed);
        stream.read(out);
    }
    // Without these two checks a playout that never moved past frame 5 would satisfy the loop.
    EXPECT_TRUE(sawKeyed);
    EXPECT_TRUE(sawReleaseAfterKeyed);
}

TEST(EnginePlayoutStream, StaysKeyedUntilANewerUnkeyedFrameIsPassed)
{
    // Keyed frames 0-9, then nothing more: the key stays down.
    EnginePlayoutStream stream;
    for (int n = 0; n < 10; ++n) {
        enqueueFrame(stream, n, true);
    }
    std::vector<float> out(frameSamples);
    // Forty reads ask for four times the audio queued, so the playout runs well past the last
    // frame.
    for (int tick = 0; tick < 40; ++tick) {
        stream.read(out);
    }
    EXPECT_TRUE(stream.drainedKeyed());
    // The flag queue is empty by now, so the keyed state has to outlive the entry it came from.
    EXPECT_EQ(stream.pendingFlagCount(), 0u);
}

}  // namespace
}  // namespace rudodivo
