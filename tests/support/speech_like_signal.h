/*
 * Synthesises a waveform one sample at a time and offers two measures for comparing a processed
 * copy with it. A phase accumulator yields a pulse, whose sample-to-sample change plus noise
 * drives three parallel two-pole filters; their weighted sum is scaled by the envelope. The
 * measures expect runs already aligned in time, as neither searches for a delay. correlation()
 * disregards a positive gain and an offset, while snrDecibels() counts both as error.
 */
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace rudodivo::testing {

// A voiced, speech-like test signal at 48 kHz: a glottal pulse train with a
// gliding pitch, shaped by three moving formant resonators, with aspiration
// noise and a syllable-rate loudness envelope. Deterministic for a seed.
inline std::vector<float> speechLikeSignal(size_t samples, uint32_t seed = 1)
{
    constexpr double sampleRateHz = 48000.0;
    constexpr double pi = std::numbers::pi;
    struct Resonator {
        double y1 = 0, y2 = 0;
        double step(double x, double frequency, double bandwidth)
        {
            // The pole radius stays below 1 for a positive bandwidth, so the ringing dies away: 80
            // Hz gives about 0.9948.
            const double r = std::exp(-pi * bandwidth / sampleRateHz);
            const double a1 = 2 * r * std::cos(2 * pi * frequency / sampleRateHz);
            const double a2 = -r * r;
            const double y = (1 - r) * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    Resonator f1, f2, f3;
    std::vector<float> out(samples);
    double phase = 0;
    double previousPulse = 0;
    for (size_t n = 0; n < samples; ++n) {
        const double t = static_cast<double>(n) / sampleRateHz;
        const double pitch = 120 + 30 * std::sin(2 * pi * 0.7 * t) + 4 * std::sin(2 * pi * 5.5 * t);
        // Summing increments keeps the phase continuous while the pitch moves. Pitch stays within
        // 86 to 154 Hz, so a step is far below 1 and one subtraction is enough to wrap.
        phase += pitch / sampleRateHz;
        if (phase >= 1)
            phase -= 1;
        // Rosenberg-like glottal pulse: rise over 40 % of the period, fall over 20 %.
        double pulse = 0;
        // The branches meet without a jump: both give 1 at phase 0.4, and the fall reaches 0 at
        // 0.6.
        if (phase < 0.4) {
            pulse = 0.5 * (1 - std::cos(pi * phase / 0.4));
        } else if (phase < 0.6) {
            pulse = std::cos(pi * (phase - 0.4) / 0.4);
        }
        const double excitation = (pulse - previousPulse) * 40 + 0.02 * noise(random);
        previousPulse = pulse;
        const double vowel = 0.5 + 0.5 * std::sin(2 * pi * 0.9 * t);
        double y = f1.step(excitation, 500 + 250 * vowel, 80) * 1.0;
        y += f2.step(excitation, 1500 - 600 * vowel, 100) * 0.6;
        y += f3.step(excitation, 2500 + 200 * vowel, 140) * 0.3;
        // Four swells a second, 12000 samples each, between 0.35 and 1, so the signal never fades
        // out fully.
        const double envelope = 0.35 + 0.65 * std::pow(std::sin(pi * std::fmod(t * 4.0, 1.0)), 2);
        out[n] = static_cast<float>(0.25 * envelope * y);
    }
    return out;
}

// Pearson correlation of two equally long sample runs.
inline double correlation(const float* a, const float* b, size_t count)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < count; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(count);
    mb /= static_cast<double>(count);
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < count; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    // A constant run has no variance and would divide by zero. An empty run also ends here, its
    // NaN means unused.
    if (saa == 0 || sbb == 0)
        return 0;
    return sab / std::sqrt(saa * sbb);
}

// Signal-to-noise ratio in dB of `decoded` against `reference`.
inline double snrDecibels(const float* reference, const float* decoded, size_t count)
{
    double signal = 0, error = 0;
    for (size_t i = 0; i < count; ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(reference[i]) - decoded[i];
        error += d * d;
    }
    // Stands in for infinity when the runs are identical or empty.
    if (error == 0)
        return 200;
    return 10 * std::log10(signal / error);
}

}  // namespace rudodivo::testing
