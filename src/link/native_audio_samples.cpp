/*
 * Wraps a shared sample buffer as a packet's read-only audio, taking storage for copied values
 * from the shared pool.
 */
#include "link/native_audio_samples.h"

#include <algorithm>

#include "link/native_audio_sample_buffer_pool.h"

namespace rudodivo::link {

NativeAudioSamples::NativeAudioSamples(std::shared_ptr<NativeAudioSampleBuffer> buffer)
{
    // A buffer with count 0 is dropped, so empty audio has a single form, the null pointer, which
    // the comparison relies on.
    if (buffer && buffer->count() >= 1)
        storage_ = std::move(buffer);
}

NativeAudioSamples NativeAudioSamples::copying(std::span<const float> values, std::ptrdiff_t expectedCount)
{
    if (expectedCount < 1)
        return {};
    auto buffer = NativeAudioSampleBufferPool::shared().take(expectedCount, expectedCount);
    // take has zeroed the buffer, so 3 values for an expected count of 5 leave two trailing zeros.
    const auto copied = std::min(values.size(), static_cast<size_t>(expectedCount));
    std::copy_n(values.begin(), copied, buffer->mutableSamples().begin());
    return NativeAudioSamples(std::move(buffer));
}

std::vector<float> NativeAudioSamples::toArray() const
{
    const auto values = samples();
    return {values.begin(), values.end()};
}

bool operator==(const NativeAudioSamples& a, const NativeAudioSamples& b) noexcept
{
    if (!a.storage_ || !b.storage_)
        return !a.storage_ && !b.storage_;
    return *a.storage_ == *b.storage_;
}

}  // namespace rudodivo::link
