#pragma once

// Bytes the process holds on its heap right now (allocated and not yet
// freed), for tests that bound how much a flood of input may make a
// component keep: the sanitizer allocator's own count in the ASan and TSan
// builds, glibc's over all arenas otherwise.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RUDODIVO_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RUDODIVO_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef RUDODIVO_HEAP_FROM_SANITIZER
// The sanitizer runtimes' allocator statistics (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace rudodivo::testing {

inline size_t heapBytesInUse()
{
#ifdef RUDODIVO_HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace rudodivo::testing
