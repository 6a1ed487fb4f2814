#pragma once

#include <algorithm>
#include <cmath>

namespace rudodivo {

// The largest magnitude of `count` samples, and at least `floor`: exactly
// what the running `peak = std::max(peak, std::fabs(x))` gives, a NaN sample
// never winning. It keeps eight running maxima side by side, which the
// compiler turns into vector maxima; a single one waits on every sample.
// Any thread; reads `samples` only.
inline float peakMagnitude(const float* samples, int count, float floor)
{
    constexpr int lanes = 8;
    float lane[lanes];
    std::fill(lane, lane + lanes, floor);
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        for (int j = 0; j < lanes; ++j)
            lane[j] = std::max(lane[j], std::fabs(samples[k + j]));
    }
    float peak = floor;
    for (const float l : lane)
        peak = std::max(peak, l);
    for (; k < count; ++k)
        peak = std::max(peak, std::fabs(samples[k]));
    return peak;
}

}  // namespace rudodivo
