#pragma once

// Measuring a recorded test tone: its RMS, its level in dBFS (a full-scale
// sine is 0 dBFS) and its dominant frequency. 48 kHz mono samples.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace rudodivo::testing {

inline double rmsOf(std::span<const float> samples)
{
    double sum = 0;
    for (const float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

inline double dbfs(double rms)
{
    // A full-scale sine has an RMS of 1/sqrt(2): 0 dBFS.
    return 20.0 * std::log10(std::max(rms * std::numbers::sqrt2, 1e-12));
}

// The frequency between 100 and 2000 Hz (10 Hz steps) with the most energy.
inline double dominantHz(std::span<const float> samples)
{
    double best = 0;
    double bestPower = -1;
    for (double hz = 100; hz <= 2000; hz += 10) {
        double re = 0;
        double im = 0;
        for (size_t n = 0; n < samples.size(); ++n) {
            const double phase = 2 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0;
            re += samples[n] * std::cos(phase);
            im += samples[n] * std::sin(phase);
        }
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = hz;
        }
    }
    return best;
}

}  // namespace rudodivo::testing
