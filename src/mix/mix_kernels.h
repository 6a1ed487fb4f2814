#pragma once

// The sample loops of the mix, on frames of exactly 960 samples unless a
// length is given. They are plain loops over non-aliasing arrays so that the
// compiler turns them into vector code; the mix calls nothing else per
// sample. The two hottest (addScaled on whole frames, combineListener) are
// also built for AVX2 and run so where the CPU has it: the same operations in
// the same order on every sample (no fused multiply-add), so the same bits,
// on twice the samples per instruction.

#include <cstddef>

#include "base/media_format.h"

namespace rudodivo::mixkernels {

inline constexpr std::size_t frameSamples = MediaFormat::frameSamples;

// The instruction set of the dispatched kernels: chosen once from the CPU.
enum class KernelSet {
    baseline,
    avx2
};
KernelSet selectedKernelSet();

// acc[i] += src[i]
void accumulate(float* __restrict acc, const float* __restrict src);
// acc[i] -= src[i]
void subtract(float* __restrict acc, const float* __restrict src);
// acc[i] += gain * src[i] for i < count (count at most 960)
void addScaled(float* __restrict acc, const float* __restrict src, float gain, std::size_t count = frameSamples);
// out[i] = gain * src[i] for i < count, 0 for the rest of the frame
void scaledCopy(float* __restrict out, const float* __restrict src, float gain, std::size_t count = frameSamples);
// acc[i] += ((channelGain * ramp[i]) * programGain) * src[i] for i < count
void addRampedProgram(float* __restrict acc, const float* __restrict src, const float* __restrict ramp,
                      float channelGain, float programGain, std::size_t count);
void fillZero(float* out);
void fillConstant(float* out, float value);
// out[i] = gain after i+1 steps of gain += (to - from) / 960, starting at from.
// The steps are taken one after the other, as the ramp is defined.
void fillRamp(float* out, float from, float to);
// Limits every sample to +/- the hard limit; NaN becomes +limit.
void hardLimit(float* buf);
// buf[i] = limit(gain * buf[i])
void scaleAndLimit(float* buf, float gain);
// The largest magnitude among the first count samples.
float peakMagnitude(const float* src, std::size_t count);
// True when every sample is finite and no louder than threshold.
bool allWithin(const float* src, std::size_t count, float threshold);
// True when |ramp[i] * (src[i] * gain)| reaches floor for some i < count.
bool reachesFloor(const float* src, const float* ramp, float gain, float floor, std::size_t count);

// One listener's final mix:
//   n = N[i] - ownN * ownForN[i];  p = P[i] - ownP * ownForP[i]
//   s = V[i] + b * (a * (n + X[i]) + p + F[i]);  (+ echo[i] when echo)
//   out[i] = limit(s)
// a and b are either a ramp array or, when constant, a value.
struct ListenerTerms {
    const float* privateBus;    // V
    const float* normalBus;     // N
    const float* extraBus;      // X
    const float* priorityBus;   // P
    const float* programBus;    // F
    const float* ownForNormal;  // the listener's own frame, or zeros
    float ownNormalGain;
    const float* ownForPriority;
    float ownPriorityGain;
    const float* echoFrame;     // the listener's own frame when echo is on, else null
    const float* priorityRamp;  // null when constant
    float priorityGain;         // the constant when priorityRamp is null
    const float* privateRamp;
    float privateGain;
};
void combineListener(float* __restrict out, const ListenerTerms& terms);
// The same on a given instruction set (which the CPU must have), for
// benchmarks and tests that compare the two.
void combineListener(float* __restrict out, const ListenerTerms& terms, KernelSet set);
void addScaled(float* __restrict acc, const float* __restrict src, float gain, KernelSet set);

}  // namespace rudodivo::mixkernels
