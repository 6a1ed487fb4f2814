// Playout streams made ahead for sign-ins: taken without waiting, made on
// the spot when none is ready, and given back clean when a member leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "inbound/playout_stream_pool.h"
#include "support/eventually.h"

namespace rudodivo {
namespace {

// Matches the 0.02 s step between arrivals below: 960 samples every 20 ms is 48000 a second.
constexpr int pooledFrameSamples = 960;

// Frame n starts at sample n * 960 and arrives at n * 0.02 s. Both count from zero on each call,
// so two streams filled by the same calls get identical input.
void enqueueLevelFrames(EnginePlayoutStream& stream, int count, float level, bool keyed)
{
    const std::vector<float> frame(pooledFrameSamples, level);
    for (int n = 0; n < count; ++n) {
        stream.enqueue(frame, std::int64_t{n} * pooledFrameSamples, n * 0.02, keyed,
                       SenderPlayout::FrameQuality::stream);
    }
}

// Each read is preceded by drainedKeyed(), whose answer is dropped here. Keeping that call order
// the same for every stream lets the returned samples be compared exactly between two streams.
std::vector<std::vector<float>> readLevelBlocks(EnginePlayoutStream& stream, int count)
{
    std::vector<std::vector<float>> blocks;
    for (int b = 0; b < count; ++b) {
        std::vector<float> block(pooledFrameSamples, 0.0f);
        (void)stream.drainedKeyed();
        (void)stream.readOrFlagSilence(block);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

TEST(PlayoutStreamPool, AnEmptyPoolStillGivesEverySignInAStreamThatPlays)
{
    PlayoutStreamPool pool(4);  // never refilled: nothing ready
    std::shared_ptr<EnginePlayoutStream> stream = pool.take();
    ASSERT_NE(stream, nullptr);
    enqueueLevelFrames(*stream, 5, 0.25f, true);
    // Six blocks are asked for although five frames went in, so the comparison also covers what
    // the stream gives beyond its supply.
    const auto blocks = readLevelBlocks(*stream, 6);

    // A stream built directly is the yardstick, which spares the test any knowledge of how playout
    // starts or conceals.
    EnginePlayoutStream fresh;
    enqueueLevelFrames(fresh, 5, 0.25f, true);
    EXPECT_EQ(blocks, readLevelBlocks(fresh, 6));
    EXPECT_EQ(pool.counts(), (PlayoutStreamPool::Counts{.takenReady = 0, .madeOnTake = 1, .remade = 0, .freed = 0}));
}

TEST(PlayoutStreamPool, ARefillMakesTheTargetReadyAndATakeUsesOne)
{
    PlayoutStreamPool pool(3);
    pool.refill();
    EXPECT_EQ(pool.readyCount(), 3u);
    const auto first = pool.take();
    const auto second = pool.take();
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.readyCount(), 1u);
    // Only the two missing places are filled, 1 ready plus 2 new. They do not count as remade,
    // because both taken streams are still held here.
    pool.refill();
    EXPECT_EQ(pool.readyCount(), 3u);
    EXPECT_EQ(pool.counts(), (PlayoutStreamPool::Counts{.takenReady = 2, .madeOnTake = 0, .remade = 0, .freed = 0}));
}

TEST(PlayoutStreamPool, AStreamGivenBackOnLeaveIsReusedWithNothingOfThePreviousMember)
{
    PlayoutStreamPool pool(1);
    pool.refill();
    std::shared_ptr<EnginePlayoutStream> previous = pool.take();
    // Kept only to compare addresses after the owner is gone; it is never dereferenced.
    const EnginePlayoutStream* place = previous.get();
    // The previous member talked loud, key down, and was partly heard.
    enqueueLevelFrames(*previous, 10, 0.9f, true);
    (void)readLevelBlocks(*previous, 4);
    // Guards the checks below: unless the old stream really answered true here, the false from its
    // successor would prove nothing.
    ASSERT_TRUE(previous->drainedKeyed());
    previous.reset();  // the member left; the last owner let the stream go

    // The returned stream is made ready again by this refill, which is where the single remade in
    // the final counts comes from.
    pool.refill();
    std::shared_ptr<EnginePlayoutStream> next = pool.take();
    ASSERT_EQ(next.get(), place);  // the same stream, made anew
    EnginePlayoutStream fresh;
    EXPECT_FALSE(next->drainedKeyed());
    EXPECT_FALSE(fresh.drainedKeyed());
    EXPECT_EQ(next->pendingFlagCount(), 0u);
    // Filled with 0.5 rather than zero, so the buffer does not start out looking silent. Both
    // streams get this one silent read, which keeps their read histories equal for the comparisons
    // that follow.
    std::vector<float> block(pooledFrameSamples, 0.5f);
    EXPECT_TRUE(next->readOrFlagSilence(block).silent);
    EXPECT_TRUE(fresh.readOrFlagSilence(block).silent);

    // The next member's quiet audio plays as on a stream never used.
    enqueueLevelFrames(*next, 5, 0.25f, false);
    enqueueLevelFrames(fresh, 5, 0.25f, false);
    EXPECT_EQ(readLevelBlocks(*next, 6), readLevelBlocks(fresh, 6));
    // Audio alone could match while old counters lived on, so the diagnostics must be equal too.
    EXPECT_EQ(next->diagnostics(), fresh.diagnostics());
    EXPECT_EQ(pool.counts(), (PlayoutStreamPool::Counts{.takenReady = 2, .madeOnTake = 0, .remade = 1, .freed = 0}));
}

TEST(PlayoutStreamPool, StreamsGivenBackPastTheTargetAreFreed)
{
    PlayoutStreamPool pool(1);
    pool.refill();
    auto ready = pool.take();
    // The target of 1 was used up by the take before, so this one is made on the spot.
    auto madeHere = pool.take();
    ready.reset();
    madeHere.reset();
    // Two streams came back for one place: the first fills it as remade, the other is freed.
    pool.refill();
    EXPECT_EQ(pool.readyCount(), 1u);
    EXPECT_EQ(pool.counts(), (PlayoutStreamPool::Counts{.takenReady = 1, .madeOnTake = 1, .remade = 1, .freed = 1}));
}

// Covers both places a stream can be when the pool dies: one still held by a member, one already
// given back. There are no expectations; a use after free or a double free has to show up in the
// run itself.
TEST(PlayoutStreamPool, AStreamLetGoAfterThePoolIsGoneIsFreedByItsHolder)
{
    auto pool = std::make_unique<PlayoutStreamPool>(2);
    pool->refill();
    std::shared_ptr<EnginePlayoutStream> stream = pool->take();
    auto given = pool->take();
    given.reset();  // waits among the returned ones
    pool.reset();
    // The held stream must still work with the pool destroyed, so its storage may not depend on
    // the pool.
    enqueueLevelFrames(*stream, 2, 0.25f, true);
    stream.reset();  // the sanitizers see it freed, once
}

TEST(PlayoutStreamPool, TheKeeperRefillsWhileSignInsTakeAndLeaveOnOtherThreads)
{
    PlayoutStreamPool pool(8);
    pool.start("test.playout-pool");
    // Nobody calls refill() here, so reaching 8 shows that the keeper thread fills the pool by
    // itself.
    ASSERT_TRUE(testing::eventually([&] { return pool.readyCount() == 8u; }));
    constexpr int takers = 3;
    constexpr int takesEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < takers; ++t) {
        threads.emplace_back([&pool] {
            for (int i = 0; i < takesEach; ++i) {
                auto stream = pool.take();
                // The stream goes out of scope right after this, so each pass gives it back on the
                // taker's own thread.
                enqueueLevelFrames(*stream, 1, 0.25f, true);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Every stream given back is remade or freed; the ready places fill again.
    EXPECT_TRUE(testing::eventually([&] {
        // The counts and the ready number are read one after the other while the keeper works, so
        // a single look may catch it midway; eventually() asks again. 120 is 3 takers times 40
        // takes.
        const auto counts = pool.counts();
        return pool.readyCount() == 8u && counts.remade + counts.freed == 120;
    }));
    const auto counts = pool.counts();
    // How many takes found a ready stream depends on thread timing, so only the sum is fixed.
    EXPECT_EQ(counts.takenReady + counts.madeOnTake, 120);
    pool.stop();
}

}  // namespace
}  // namespace rudodivo
