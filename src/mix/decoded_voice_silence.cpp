/*
 * Overwrites the decoded frame in the caller's own buffer when the shared allWithin kernel finds
 * every sample within the threshold.
 */
#include "mix/decoded_voice_silence.h"

#include <algorithm>

#include "mix/mix_kernels.h"

namespace rudodivo {

bool DecodedVoiceSilence::isNearSilent(std::span<const float> frame)
{
    return mixkernels::allWithin(frame.data(), frame.size(), peakThreshold);
}

std::span<float> DecodedVoiceSilence::cleaned(std::span<float> frame)
{
    if (isNearSilent(frame)) {
        std::fill(frame.begin(), frame.end(), 0.0f);
    }
    return frame;
}

}  // namespace rudodivo
