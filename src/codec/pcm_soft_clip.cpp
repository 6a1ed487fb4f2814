#include "codec/pcm_soft_clip.h"

#include <algorithm>
#include <cmath>

#include <opus/opus.h>

namespace rudodivo {
namespace {

// Samples tested together with no early exit: a fixed count the compiler
// turns into a few vector compares, and short enough that a loud block is
// given up on soon.
constexpr size_t withinBlockSamples = 16;

bool outsideUnitRange(float sample)
{
    return !(std::fabs(sample) <= 1.0f);
}

}  // namespace

bool samplesWithinUnitRange(const float* samples, size_t count)
{
    size_t at = 0;
    for (; at + withinBlockSamples <= count; at += withinBlockSamples) {
        unsigned outside = 0;
        for (size_t i = 0; i < withinBlockSamples; ++i)
            outside |= outsideUnitRange(samples[at + i]) ? 1u : 0u;
        if (outside != 0)
            return false;
    }
    for (; at < count; ++at) {
        if (outsideUnitRange(samples[at]))
            return false;
    }
    return true;
}

void softClipPcm(float* samples, int32_t frames, int32_t channels, float* memory)
{
    if (frames < 1 || channels < 1)
        return;
    const auto channelCount = static_cast<size_t>(channels);
    // +0 exactly: the value libopus leaves once a channel has come back within range.
    const bool memoryClear =
        std::all_of(memory, memory + channelCount, [](float m) { return m == 0.0f && !std::signbit(m); });
    if (memoryClear && samplesWithinUnitRange(samples, static_cast<size_t>(frames) * channelCount))
        return;
    opus_pcm_soft_clip(samples, frames, channels, memory);
}

}  // namespace rudodivo
