#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <span>

namespace rudodivo::link {

// Raw float storage for the samples of one audio packet, shared by
// reference so that packets move between threads without copying audio.
// `capacity` is fixed; `count` (0 ... capacity) is how many samples are in
// use. Not synchronised: one thread writes it before it is shared, after
// that it is only read.
class NativeAudioSampleBuffer {
public:
    // capacity' = max(capacity, 0); count = the given count (capacity' when
    // negative, i.e. "none") held within 0 ... capacity'; all samples zero.
    explicit NativeAudioSampleBuffer(std::ptrdiff_t capacity, std::ptrdiff_t count = -1);

    std::ptrdiff_t capacity() const noexcept { return capacity_; }
    std::ptrdiff_t count() const noexcept { return count_; }

    // count = the value held within 0 ... capacity.
    void setCount(std::ptrdiff_t count) noexcept;
    // As setCount, then the first count samples become 0.
    void reset(std::ptrdiff_t count) noexcept;

    float operator[](std::ptrdiff_t i) const noexcept
    {
        assert(i >= 0 && i < count_);
        return samples_[static_cast<size_t>(i)];
    }
    // Writes sample i (0 ... capacity - 1); writing at or past count raises
    // count to i + 1.
    void set(std::ptrdiff_t i, float value) noexcept;

    std::span<const float> samples() const noexcept { return {samples_.get(), static_cast<size_t>(count_)}; }
    std::span<float> mutableSamples() noexcept { return {samples_.get(), static_cast<size_t>(count_)}; }
    // The whole storage, capacity long, for filling before setCount.
    std::span<float> storage() noexcept { return {samples_.get(), static_cast<size_t>(capacity_)}; }

    // Same count and equal values in the first count places (NaN never
    // equals itself).
    friend bool operator==(const NativeAudioSampleBuffer& a, const NativeAudioSampleBuffer& b) noexcept;

private:
    std::ptrdiff_t capacity_;
    std::ptrdiff_t count_;
    std::unique_ptr<float[]> samples_;  // max(capacity, 1) floats
};

}  // namespace rudodivo::link
