/*
 * Cuts a sample buffer into whole frames and passes them to softClipPcm() with the per-channel
 * memory kept between calls.
 */
#include "codec/opus_soft_clipper.h"

#include <algorithm>
#include <cassert>

#include "codec/pcm_soft_clip.h"

namespace rudodivo {

OpusSoftClipper::OpusSoftClipper(int32_t channels)
    : memory_(static_cast<size_t>(std::max(1, channels)), 0.0f), channels_(channels)
{
}

void OpusSoftClipper::process(std::vector<float>& samples, std::optional<size_t> count)
{
    const size_t used = count.value_or(samples.size());
    assert(used <= samples.size());
    process(samples.data(), used);
}

void OpusSoftClipper::process(float* samples, size_t count)
{
    assert(channels_ > 0);
    // Five samples in two channels make 2 frames; the fifth sample is not touched.
    const size_t frames = count / static_cast<size_t>(channels_);
    if (frames >= 1)
        softClipPcm(samples, static_cast<int32_t>(frames), channels_, memory_.data());
}

}  // namespace rudodivo
