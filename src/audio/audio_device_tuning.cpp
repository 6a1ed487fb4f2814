/*
 * Works out how many frames low-latency mode requests, with an empty value passing through as "no
 * request".
 */
#include "audio/audio_device_tuning.h"

#include <algorithm>
#include <cmath>

namespace rudodivo::AudioDeviceTuning {

std::optional<int64_t> minimumBufferFrames(double lowLatencySeconds, double sampleRate)
{
    const double frames = lowLatencySeconds * sampleRate;
    // Infinity and NaN must not reach the integer cast. 0.0107 s at 48000 gives 513.6, returned as
    // 513.
    if (!std::isfinite(frames) || frames < 1) {
        return std::nullopt;
    }
    return static_cast<int64_t>(frames);
}

std::optional<int64_t> lowLatencyRequestFrames(std::optional<int64_t> minimumFrames)
{
    if (!minimumFrames) {
        return std::nullopt;
    }
    return std::max(*minimumFrames, smallestBufferRequestFrames);
}

}  // namespace rudodivo::AudioDeviceTuning
