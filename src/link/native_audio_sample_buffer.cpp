/*
 * Stores a packet's samples in a block allocated once, with a count that moves inside it. The
 * constructor, setCount and reset clamp the count to the capacity, while set relies on its caller
 * for a valid index.
 */
#include "link/native_audio_sample_buffer.h"

#include <algorithm>

namespace rudodivo::link {

// capacity_ is declared first, so it is already clamped when the other two initialisers read it.
NativeAudioSampleBuffer::NativeAudioSampleBuffer(std::ptrdiff_t capacity, std::ptrdiff_t count)
    : capacity_(std::max<std::ptrdiff_t>(capacity, 0)),
      count_(count < 0 ? capacity_ : std::min(count, capacity_)),
      samples_(std::make_unique<float[]>(static_cast<size_t>(std::max<std::ptrdiff_t>(capacity_, 1))))
{
}

void NativeAudioSampleBuffer::setCount(std::ptrdiff_t count) noexcept
{
    count_ = std::clamp<std::ptrdiff_t>(count, 0, capacity_);
}

void NativeAudioSampleBuffer::reset(std::ptrdiff_t count) noexcept
{
    setCount(count);
    // Samples past the new count keep their old values.
    std::fill_n(samples_.get(), count_, 0.0f);
}

void NativeAudioSampleBuffer::set(std::ptrdiff_t i, float value) noexcept
{
    assert(i >= 0 && i < capacity_);
    samples_[static_cast<size_t>(i)] = value;
    count_ = std::max(count_, i + 1);
}

bool operator==(const NativeAudioSampleBuffer& a, const NativeAudioSampleBuffer& b) noexcept
{
    const auto x = a.samples();
    const auto y = b.samples();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace rudodivo::link
