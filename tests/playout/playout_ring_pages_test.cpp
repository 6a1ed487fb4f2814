#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "playout/continuous_playout_buffer.h"

namespace rudodivo {
namespace {

// Pages of [data, data + count) that are in memory.
size_t residentPages(const float* data, size_t count)
{
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(data + count);
    std::vector<unsigned char> resident((end - first + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0)
        return resident.size();
    size_t pages = 0;
    for (const unsigned char flags : resident)
        pages += flags & 1u;
    return pages;
}

// The allocator's state in a long-running engine: blocks of a few hundred
// kilobytes come from its heap (the allocator raises its mapping threshold
// to the size of any mapped block freed), and heap memory was written and
// freed. A ring asked of it now comes from that written heap, which calloc
// has to clear byte by byte. (The threshold is set here outright, as the
// allocator would move it; the tests of this program do not mind it.)
void leaveAllocatorServingRingsFromItsHeap()
{
    constexpr size_t heapBytes = size_t{1} << 20;
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * heapBytes));
    void* heap = std::malloc(heapBytes);
    std::memset(heap, 1, heapBytes);
    std::free(heap);
}

// A playout ring of a session that never talks costs neither page faults nor
// memory, however the allocator was used before: one second at 48 kHz is 47
// pages, of which one frame written touches two at most.
TEST(PlayoutRingPages, ANewRingHoldsOnlyThePagesWrittenInIt)
{
    leaveAllocatorServingRingsFromItsHeap();
    ContinuousPlayoutBuffer buffer(1, 48'000);
    const std::vector<float> frame(960, 0.25f);
    buffer.writeAtPosition(
        0, [&](int) { return frame.data(); }, 960, 1);
    const ContinuousPlayoutBuffer::Samples ring = buffer.takeSamples();
    ASSERT_EQ(ring.count, 48'000u);
    EXPECT_LE(residentPages(ring.data.get(), ring.count), 2u);
    EXPECT_EQ(ring.data[959], 0.25f);
    EXPECT_EQ(ring.data[960], 0.0f);
    EXPECT_EQ(ring.data[47'999], 0.0f);
}

}  // namespace
}  // namespace rudodivo
