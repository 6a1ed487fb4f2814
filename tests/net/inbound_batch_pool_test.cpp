/*
 * Checks the recycling of receive buffers at two levels. The pool hands out whole batches and
 * takes them back with their entries still in place, so a reused batch is not empty. The stash
 * holds single entries cut off the end of a batch by trim and gives them out again through entry
 * when a later batch grows. Both are bounded, and buffer addresses are compared to show that
 * memory is reused and not copied.
 */
#include "net/inbound_batch_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

// A batch of `count` datagrams of 200 bytes from long (heap-held) addresses.
std::vector<InboundDatagram> filledInboundBatch(std::size_t count)
{
    // Each datagram is filled with its own index and each address ends in 40000 plus that index,
    // so entries can be told apart.
    std::vector<InboundDatagram> batch;
    for (std::size_t i = 0; i < count; ++i) {
        batch.push_back(
            InboundDatagram{Bytes(200, static_cast<uint8_t>(i)), "::ffff:127.0.0.1." + std::to_string(40'000 + i)});
    }
    return batch;
}

TEST(InboundBatchPool, AFreshBatchIsEmptyWithRoomForAFullBatch)
{
    InboundBatchPool pool(32);
    const std::vector<InboundDatagram> batch = pool.take();
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.capacity(), 32u);
}

TEST(InboundBatchPool, AGivenBatchComesBackWithItsBuffers)
{
    InboundBatchPool pool(32);
    std::vector<InboundDatagram> batch = filledInboundBatch(3);
    // The pointers are noted before the batch is moved away. Finding them again after take() shows
    // that neither the payload nor the address text was reallocated.
    const uint8_t* bytes = batch[1].datagram.data();
    const char* address = batch[1].address.data();
    pool.give(std::move(batch));
    EXPECT_EQ(pool.spareCount(), 1u);

    std::vector<InboundDatagram> again = pool.take();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[1].datagram.data(), bytes);
    EXPECT_EQ(again[1].address.data(), address);
    EXPECT_EQ(pool.spareCount(), 0u);
}

TEST(InboundBatchPool, KeepsAtMostSixteenSpareBatches)
{
    // Twenty batches are given and none taken, so the last four find the pool full and are not
    // kept.
    InboundBatchPool pool(4);
    for (int i = 0; i < 20; ++i) {
        pool.give(filledInboundBatch(1));
    }
    EXPECT_EQ(pool.spareCount(), 16u);
}

TEST(InboundEntryStash, TrimKeepsTheCutEntriesToGrowTheNextBatch)
{
    InboundEntryStash stash(32);
    std::vector<InboundDatagram> batch = filledInboundBatch(5);
    const uint8_t* fourth = batch[3].datagram.data();
    const uint8_t* fifth = batch[4].datagram.data();
    stash.trim(batch, 3);
    EXPECT_EQ(batch.size(), 3u);
    EXPECT_EQ(stash.size(), 2u);

    std::vector<InboundDatagram> next;
    // With room for 32 entries, the three added below never force the vector to reallocate.
    next.reserve(32);
    // Taken back last in, first out.
    EXPECT_EQ(stash.entry(next, 0).datagram.data(), fifth);
    EXPECT_EQ(stash.entry(next, 1).datagram.data(), fourth);
    EXPECT_EQ(stash.size(), 0u);
    // An empty stash appends a new entry; an index inside the batch is the entry there.
    EXPECT_TRUE(stash.entry(next, 2).datagram.empty());
    // Comparing addresses shows that the entry itself is returned, not a copy, and the size check
    // after it shows that nothing was appended.
    EXPECT_EQ(&stash.entry(next, 1), &next[1]);
    EXPECT_EQ(next.size(), 3u);
}

TEST(InboundEntryStash, KeepsNoMoreThanItsLimit)
{
    InboundEntryStash stash(2);
    std::vector<InboundDatagram> batch = filledInboundBatch(6);
    // Five entries are cut from the batch of six, but only two fit in the stash. The batch is
    // still shortened fully, whatever the stash can hold.
    stash.trim(batch, 1);
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_EQ(stash.size(), 2u);
    // Trimming to the batch's own size changes nothing.
    stash.trim(batch, 1);
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].address, "::ffff:127.0.0.1.40000");
}

}  // namespace
}  // namespace rudodivo
