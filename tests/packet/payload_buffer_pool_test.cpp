// The pool of opened payload buffers: what it keeps, what it frees, and
// that a kept buffer's storage is the one handed out again.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "packet/payload_buffer_pool.h"

namespace rudodivo {
namespace {

TEST(PayloadBufferPool, KeepsOnlyBuffersWithStorageOfAMediaPayloadsSize)
{
    struct Case {
        std::size_t capacity;  // of the buffer given back
        std::size_t kept;      // buffers in the pool afterwards
    };
    const Case cases[] = {
        {0, 0},     // nothing to keep (a moved-from buffer)
        {1, 1},     //
        {120, 1},   // a voice frame
        {2048, 1},  // the largest kept
        {2049, 0},  // grown by an odd payload: freed
        {65536, 0},
    };
    for (const auto& c : cases) {
        PayloadBufferPool pool;
        std::vector<uint8_t> buffer;
        buffer.reserve(c.capacity);
        pool.give(std::move(buffer));
        EXPECT_EQ(pool.keptCount(), c.kept) << c.capacity;
    }
}

TEST(PayloadBufferPool, HandsOutTheStorageOfTheLastBufferGivenBack)
{
    PayloadBufferPool pool;
    std::vector<uint8_t> first = pool.take(120);
    EXPECT_EQ(first.size(), 120u);
    EXPECT_GE(first.capacity(), 1536u);  // a later, larger frame fits too
    const uint8_t* storage = first.data();
    pool.give(std::move(first));
    EXPECT_EQ(pool.keptCount(), 1u);

    const std::vector<uint8_t> again = pool.take(1275);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(again.size(), 1275u);
    EXPECT_EQ(pool.keptCount(), 0u);
}

TEST(PayloadBufferPool, ABurstBeyondTheBoundIsFreed)
{
    PayloadBufferPool pool;
    for (int i = 0; i < 1100; ++i) {
        pool.give(std::vector<uint8_t>(100));
    }
    EXPECT_EQ(pool.keptCount(), 1024u);
}

TEST(PayloadBufferPool, EachThreadHasAPoolOfItsOwn)
{
    PayloadBufferPool* mine = &PayloadBufferPool::local();
    PayloadBufferPool* other = nullptr;
    std::thread([&] { other = &PayloadBufferPool::local(); }).join();
    EXPECT_NE(mine, other);
    EXPECT_EQ(&PayloadBufferPool::local(), mine);
}

}  // namespace
}  // namespace rudodivo
