#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "link/native_audio_sample_buffer.h"
#include "platform/lock.h"

namespace rudodivo::link {

// Reusable sample buffers. `take` may run on any thread, including the
// real-time receive thread (it holds the lock only to search the list);
// buffers come back only through `giveBack`, and only within the two bounds.
class NativeAudioSampleBufferPool {
public:
    // Buffers the pool may hold, and the largest capacity it keeps (768,000
    // samples: 128 channels of 6,000 frames, the largest block a link packet
    // period produces).
    static constexpr size_t maxBuffers = 512;
    static constexpr std::ptrdiff_t maxReusableCapacity = 768'000;

    // The process-wide pool, created on first use.
    static NativeAudioSampleBufferPool& shared();

    // A buffer of at least max(capacity, 0) samples whose count is `count`
    // (the capacity when negative) held within 0 ... capacity, its first
    // count samples zero. Reuses the first held buffer that is large enough.
    std::shared_ptr<NativeAudioSampleBuffer> take(std::ptrdiff_t capacity, std::ptrdiff_t count = -1);

    // Keeps `buffer` for reuse when nobody else holds it, its capacity is at
    // most maxReusableCapacity and the pool holds fewer than maxBuffers;
    // otherwise lets it go. True when kept.
    bool giveBack(std::shared_ptr<NativeAudioSampleBuffer>&& buffer);

    size_t heldBuffers();

private:
    Lock lock_;
    std::vector<std::shared_ptr<NativeAudioSampleBuffer>> buffers_;
};

}  // namespace rudodivo::link
