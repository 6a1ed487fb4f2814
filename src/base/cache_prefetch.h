#pragma once

// Hints that bring a line of memory toward the cache ahead of its use, so
// that the misses of a loop over scattered objects overlap instead of
// following one another. A hint reads nothing: an address that is stale
// or not mapped costs a wasted hint, never a fault or a wrong value.
//
// Thread: any.

namespace rudodivo {

// The line at `address` will be read soon.
inline void prefetchForRead(const void* address) noexcept
{
    __builtin_prefetch(address, 0, 3);
}

// The line at `address` will be written soon (a lock word, a buffer to fill).
inline void prefetchForWrite(const void* address) noexcept
{
    __builtin_prefetch(address, 1, 3);
}

}  // namespace rudodivo
