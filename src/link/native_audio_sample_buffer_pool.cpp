/*
 * Recycles sample buffers through one locked list. take removes a buffer from the list and
 * giveBack adds one, so a listed buffer has no user outside the pool.
 */
#include "link/native_audio_sample_buffer_pool.h"

#include <algorithm>
#include <mutex>

namespace rudodivo::link {

NativeAudioSampleBufferPool& NativeAudioSampleBufferPool::shared()
{
    static NativeAudioSampleBufferPool pool;
    return pool;
}

std::shared_ptr<NativeAudioSampleBuffer> NativeAudioSampleBufferPool::take(std::ptrdiff_t capacity,
                                                                           std::ptrdiff_t count)
{
    const auto cap = std::max<std::ptrdiff_t>(capacity, 0);
    const auto cnt = count < 0 ? cap : std::min(count, cap);
    std::shared_ptr<NativeAudioSampleBuffer> reused;
    {
        std::lock_guard guard(lock_);
        // First fit, not best fit: a small request may receive a much larger buffer, so callers go
        // by count, not capacity.
        const auto fits = std::find_if(buffers_.begin(), buffers_.end(),
                                       [cap](const auto& buffer) { return buffer->capacity() >= cap; });
        if (fits != buffers_.end()) {
            reused = std::move(*fits);
            buffers_.erase(fits);
        }
    }
    if (!reused)
        return std::make_shared<NativeAudioSampleBuffer>(cap, cnt);
    // Zeroed after the lock is released, so a long fill doesn't hold up other threads.
    reused->reset(cnt);
    return reused;
}

bool NativeAudioSampleBufferPool::giveBack(std::shared_ptr<NativeAudioSampleBuffer>&& buffer)
{
    // A use count of 1 means the caller's pointer is the last one.
    if (!buffer || buffer.use_count() != 1 || buffer->capacity() > maxReusableCapacity)
        return false;
    std::lock_guard guard(lock_);
    if (buffers_.size() >= maxBuffers)
        return false;
    buffers_.push_back(std::move(buffer));
    return true;
}

size_t NativeAudioSampleBufferPool::heldBuffers()
{
    std::lock_guard guard(lock_);
    return buffers_.size();
}

}  // namespace rudodivo::link
