/*
 * Checks sample buffers, the sample views built on them and the pool that recycles them. A buffer
 * has a fixed capacity and a count of samples in use, and size, emptiness and equality go by the
 * count. The pool takes back buffers that nobody else holds and hands them out zeroed, which
 * spares a new allocation.
 */
#include "link/native_audio_sample_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "link/native_audio_sample_buffer_pool.h"
#include "link/native_audio_samples.h"

namespace rudodivo::link {
namespace {

TEST(NativeAudioSampleBufferTest, CountStaysWithinCapacity)
{
    NativeAudioSampleBuffer buffer(4, 9);
    EXPECT_EQ(buffer.capacity(), 4);
    EXPECT_EQ(buffer.count(), 4);
    buffer.setCount(-3);
    EXPECT_EQ(buffer.count(), 0);
    // Writing past the count raises it to index + 1, here 0 to 3, while still staying within the
    // capacity of 4.
    buffer.set(2, 0.5f);
    EXPECT_EQ(buffer.count(), 3);
    EXPECT_EQ(buffer[2], 0.5f);
    buffer.reset(4);
    EXPECT_EQ(buffer.samples()[2], 0.0f);
    const NativeAudioSampleBuffer empty(-5);
    EXPECT_EQ(empty.capacity(), 0);
    EXPECT_EQ(empty.count(), 0);
}

TEST(NativeAudioSampleBufferTest, EqualityLooksAtTheCountedSamplesOnly)
{
    NativeAudioSampleBuffer a(8, 2);
    NativeAudioSampleBuffer b(2);
    a.set(7, 3.0f);
    // Writing slot 7 had raised the count to 8. Lowering it to 2 hides the 3.0 again, so the stale
    // sample must not affect equality.
    a.setCount(2);
    EXPECT_EQ(a, b);
    b.set(0, NAN);
    a.set(0, NAN);
    EXPECT_NE(a, b);
}

TEST(NativeAudioSamplesTest, CopyingPadsOrCutsToTheExpectedCount)
{
    const std::vector<float> values = {1, 2, 3};
    EXPECT_EQ(NativeAudioSamples::copying(values, 5).toArray(), (std::vector<float>{1, 2, 3, 0, 0}));
    EXPECT_EQ(NativeAudioSamples::copying(values, 2).toArray(), (std::vector<float>{1, 2}));
    EXPECT_TRUE(NativeAudioSamples::copying(values, 0).isEmpty());
    EXPECT_TRUE(NativeAudioSamples(std::make_shared<NativeAudioSampleBuffer>(3, 0)).isEmpty());
    EXPECT_EQ(NativeAudioSamples(), NativeAudioSamples::copying(values, 0));
}

TEST(NativeAudioSampleBufferPoolTest, TakeAlwaysReturnsZeroedSamplesOfTheRequestedCount)
{
    NativeAudioSampleBufferPool pool;
    auto dirty = pool.take(16);
    for (int i = 0; i < 16; ++i)
        dirty->set(i, 7.0f);
    const auto* storage = dirty->samples().data();
    ASSERT_TRUE(pool.giveBack(std::move(dirty)));
    const auto reused = pool.take(10, 6);
    // The same storage shows that the buffer of 16 was reused for a request of 10. The second
    // argument sets the count, 6, apart from the capacity asked for.
    EXPECT_EQ(reused->samples().data(), storage);
    EXPECT_EQ(reused->count(), 6);
    EXPECT_EQ(reused->samples().size(), 6u);
    for (const float s : reused->samples())
        EXPECT_EQ(s, 0.0f);
    const auto fresh = NativeAudioSampleBufferPool::shared().take(5);
    EXPECT_EQ(fresh->count(), 5);
    EXPECT_EQ(std::vector<float>(fresh->samples().begin(), fresh->samples().end()), std::vector<float>(5, 0.0f));
}

TEST(NativeAudioSampleBufferPoolTest, HoldsAtMost512BuffersOfAtMost768000Samples)
{
    NativeAudioSampleBufferPool pool;
    EXPECT_FALSE(pool.giveBack(std::make_shared<NativeAudioSampleBuffer>(768'001)));
    EXPECT_TRUE(pool.giveBack(std::make_shared<NativeAudioSampleBuffer>(768'000)));
    auto shared = std::make_shared<NativeAudioSampleBuffer>(4);
    const auto otherHolder = shared;
    // The pool zeroes a buffer for its next user, which would wipe the samples under
    // `otherHolder`, so a shared buffer is refused.
    EXPECT_FALSE(pool.giveBack(std::move(shared)));  // still in use elsewhere
    // Starts at 1 because the pool already holds the 768000-sample buffer; 511 more fill it to
    // 512.
    for (int i = 1; i < 512; ++i)
        ASSERT_TRUE(pool.giveBack(std::make_shared<NativeAudioSampleBuffer>(1)));
    EXPECT_FALSE(pool.giveBack(std::make_shared<NativeAudioSampleBuffer>(1)));
    EXPECT_EQ(pool.heldBuffers(), 512u);
}

}  // namespace
}  // namespace rudodivo::link
