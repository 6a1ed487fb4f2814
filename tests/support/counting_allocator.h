#pragma once

// Replaces the global operator new and delete with malloc and free that
// count every call, for tests that prove a path allocates nothing. Include it
// in exactly one file of a test executable, and name "operator new(" in that
// file's comments so the build gives the file an executable of its own.
// GCC then sees malloc'd memory freed by a sized delete: the including file
// turns its -Wmismatched-new-delete off before its first include.

#include <atomic>
#include <cstdlib>
#include <new>

namespace rudodivo::testing {

inline std::atomic<long> countedAllocations{0};
inline std::atomic<long> countedFrees{0};
// The calling thread's allocations plus frees, for a path that runs on one
// thread while others (an engine's own threads) go on allocating.
inline constinit thread_local long countedCallsOfThread = 0;

// Allocations plus frees so far.
inline long allocatorCalls()
{
    return countedAllocations.load(std::memory_order_relaxed) + countedFrees.load(std::memory_order_relaxed);
}

// Allocations plus frees of the calling thread so far.
inline long allocatorCallsOnThisThread()
{
    return countedCallsOfThread;
}

}  // namespace rudodivo::testing

void* operator new(std::size_t size)
{
    rudodivo::testing::countedAllocations.fetch_add(1, std::memory_order_relaxed);
    ++rudodivo::testing::countedCallsOfThread;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    if (p != nullptr) {
        rudodivo::testing::countedFrees.fetch_add(1, std::memory_order_relaxed);
        ++rudodivo::testing::countedCallsOfThread;
    }
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    if (p != nullptr) {
        rudodivo::testing::countedFrees.fetch_add(1, std::memory_order_relaxed);
        ++rudodivo::testing::countedCallsOfThread;
    }
    std::free(p);
}
