/*
 * Lends out payload vectors and takes them back on a stack, so the buffer returned last is reused
 * first.
 */
#include "packet/payload_buffer_pool.h"

#include <algorithm>
#include <utility>

namespace rudodivo {

PayloadBufferPool::PayloadBufferPool()
{
    // Room for the full count is reserved once; give() stops at that count, so its push_back never
    // reallocates.
    kept_.reserve(maxKeptBuffers);
}

PayloadBufferPool::Buffer PayloadBufferPool::take(std::size_t size)
{
    Buffer buffer;
    if (kept_.empty()) {
        buffer.reserve(std::max(size, freshCapacity));
    } else {
        buffer = std::move(kept_.back());
        kept_.pop_back();
    }
    // This allocates just when a kept buffer is smaller than the request.
    buffer.resize(size);
    return buffer;
}

void PayloadBufferPool::give(Buffer&& buffer)
{
    const std::size_t capacity = buffer.capacity();
    if (capacity == 0 || capacity > maxKeptCapacity || kept_.size() >= maxKeptBuffers)
        return;  // the caller's buffer frees its storage as usual
    buffer.clear();
    kept_.push_back(std::move(buffer));
}

PayloadBufferPool& PayloadBufferPool::local()
{
    thread_local PayloadBufferPool pool;
    return pool;
}

}  // namespace rudodivo
