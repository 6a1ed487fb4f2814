#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "link/native_audio_sample_buffer.h"

namespace rudodivo::link {

// The samples of one audio packet: a shared sample buffer, or nothing
// (empty). Copies share the buffer; nothing here changes the samples.
class NativeAudioSamples {
public:
    NativeAudioSamples() = default;
    // Holds the buffer, or nothing when its count is below 1.
    explicit NativeAudioSamples(std::shared_ptr<NativeAudioSampleBuffer> buffer);
    // Nothing when expectedCount < 1; otherwise a pooled buffer of
    // expectedCount samples holding the first min(expectedCount, size)
    // values of `values` and zeros after them.
    static NativeAudioSamples copying(std::span<const float> values, std::ptrdiff_t expectedCount);

    std::ptrdiff_t count() const noexcept { return storage_ ? storage_->count() : 0; }
    bool isEmpty() const noexcept { return count() == 0; }
    float operator[](std::ptrdiff_t i) const noexcept { return (*storage_)[i]; }
    // No storage and count 0 when empty.
    std::span<const float> samples() const noexcept
    {
        return storage_ ? storage_->samples() : std::span<const float>{};
    }
    std::vector<float> toArray() const;
    const std::shared_ptr<NativeAudioSampleBuffer>& storage() const noexcept { return storage_; }

    // Both empty, or both hold equal buffers.
    friend bool operator==(const NativeAudioSamples& a, const NativeAudioSamples& b) noexcept;

private:
    std::shared_ptr<NativeAudioSampleBuffer> storage_;
};

}  // namespace rudodivo::link
