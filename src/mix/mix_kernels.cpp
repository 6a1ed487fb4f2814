/*
 * Does the per-sample arithmetic of the mix: sums and scales frames, builds gain ramps, tests
 * loudness and produces each listener's limited output. The two hottest loops are written once,
 * inlined into a baseline and an AVX2 copy, and detectKernelSet picks between them at program
 * start. combineListener turns the optional echo and ramps into template flags before the loop
 * begins, so they are not tested on every sample. The caller owns all buffers, and nothing is kept
 * from one call to the next.
 */
#include "mix/mix_kernels.h"

#include <cmath>

#include "mix/dsp_constants.h"

namespace rudodivo::mixkernels {

namespace {

constexpr float limit = DSPConstants::hardLimitLinear;

inline float limited(float s)
{
    // A NaN fails this comparison and takes the limit, which then passes the second one; 1.2 gives
    // 0.8912509 and -1.2 gives -0.8912509.
    const float y = s < limit ? s : limit;
    return y >= -limit ? y : -limit;
}

// The loops the dispatched kernels share, inlined into each instruction set's
// copy so that each is vectorized for its own.
template <bool Echo, bool RampA, bool RampB>
[[gnu::always_inline]] inline void
combine(float* __restrict out, const float* __restrict v, const float* __restrict n, const float* __restrict x,
        const float* __restrict p, const float* __restrict f, const float* __restrict ownN, float gN,
        const float* __restrict ownP, float gP, const float* __restrict echo, const float* __restrict rampA,
        float constA, const float* __restrict rampB, float constB)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        // The flags are compile-time constants, so a null ramp is never read. The input pointers
        // may share a frame, as the own-voice and echo terms can, because they are only read; out
        // must not overlap any of them.
        const float a = RampA ? rampA[i] : constA;
        const float b = RampB ? rampB[i] : constB;
        const float nn = n[i] - gN * ownN[i];
        const float pp = p[i] - gP * ownP[i];
        // The gain a lowers only the normal and extra buses, while b lowers everything but the
        // private bus. With v 0.1, b 0.5, a 0.2, nn 0.5, x 0, pp 0.1 and f 0.1, s is 0.1 + 0.5 *
        // 0.3 = 0.25.
        float s = v[i] + b * (a * (nn + x[i]) + pp + f[i]);
        if constexpr (Echo) {
            // Added after both gains, so neither ramp lowers the echo.
            s = s + echo[i];
        }
        out[i] = limited(s);
    }
}

template <bool Echo, bool RampA, bool RampB>
[[gnu::always_inline]] inline void combineLoop(float* out, const ListenerTerms& t)
{
    // The order must follow combine's parameters: neighbouring pointers have the same type, so a
    // swapped pair would still compile.
    combine<Echo, RampA, RampB>(out, t.privateBus, t.normalBus, t.extraBus, t.priorityBus, t.programBus, t.ownForNormal,
                                t.ownNormalGain, t.ownForPriority, t.ownPriorityGain, t.echoFrame, t.priorityRamp,
                                t.priorityGain, t.privateRamp, t.privateGain);
}

[[gnu::always_inline]] inline void addScaledFrameLoop(float* __restrict acc, const float* __restrict src, float gain)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        acc[i] += gain * src[i];
    }
}

template <bool Echo, bool RampA, bool RampB>
void combineBaseline(float* __restrict out, const ListenerTerms& t)
{
    combineLoop<Echo, RampA, RampB>(out, t);
}

void addScaledFrameBaseline(float* __restrict acc, const float* __restrict src, float gain)
{
    addScaledFrameLoop(acc, src, gain);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUDODIVO_MIX_AVX2 1
// The target names avx2 alone. Adding fma would let the compiler fuse a multiply and an add into
// one rounding, and the output would no longer match the baseline bit for bit.
template <bool Echo, bool RampA, bool RampB>
[[gnu::target("avx2")]] void combineAvx2(float* __restrict out, const ListenerTerms& t)
{
    combineLoop<Echo, RampA, RampB>(out, t);
}

[[gnu::target("avx2")]] void addScaledFrameAvx2(float* __restrict acc, const float* __restrict src, float gain)
{
    addScaledFrameLoop(acc, src, gain);
}
#endif

KernelSet detectKernelSet()
{
#ifdef RUDODIVO_MIX_AVX2
    // Run from a static initializer: the CPU model may not be read yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return KernelSet::avx2;
    }
#endif
    return KernelSet::baseline;
}

// Set during static initialization. Until then its zero value reads as baseline, which runs on any
// CPU, so an earlier call still works.
const KernelSet mixKernelSet = detectKernelSet();

template <bool Echo, bool RampA, bool RampB>
void combineOn(float* out, const ListenerTerms& t, KernelSet set)
{
#ifdef RUDODIVO_MIX_AVX2
    // Where the AVX2 copy is not compiled in, any requested set ends in the baseline call below.
    if (set == KernelSet::avx2) {
        combineAvx2<Echo, RampA, RampB>(out, t);
        return;
    }
#endif
    (void)set;
    combineBaseline<Echo, RampA, RampB>(out, t);
}

}  // namespace

void accumulate(float* __restrict acc, const float* __restrict src)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        acc[i] += src[i];
    }
}

void subtract(float* __restrict acc, const float* __restrict src)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        acc[i] -= src[i];
    }
}

KernelSet selectedKernelSet()
{
    return mixKernelSet;
}

void addScaled(float* __restrict acc, const float* __restrict src, float gain, KernelSet set)
{
#ifdef RUDODIVO_MIX_AVX2
    if (set == KernelSet::avx2) {
        addScaledFrameAvx2(acc, src, gain);
        return;
    }
#endif
    (void)set;
    addScaledFrameBaseline(acc, src, gain);
}

void addScaled(float* __restrict acc, const float* __restrict src, float gain, std::size_t count)
{
    // The dispatched kernels have a fixed length, so only a whole frame may go to them; other
    // lengths take the plain loop, and a count of 0 changes nothing.
    if (count == frameSamples) {
        addScaled(acc, src, gain, mixKernelSet);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        acc[i] += gain * src[i];
    }
}

void scaledCopy(float* __restrict out, const float* __restrict src, float gain, std::size_t count)
{
    // A count above 960 is cut to the frame, so out is not overrun; a count of 480 gives 480
    // scaled samples and then 480 zeros.
    const std::size_t n = count < frameSamples ? count : frameSamples;
    std::size_t i = 0;
    for (; i < n; ++i) {
        out[i] = gain * src[i];
    }
    for (; i < frameSamples; ++i) {
        out[i] = 0.0f;
    }
}

void addRampedProgram(float* __restrict acc, const float* __restrict src, const float* __restrict ramp,
                      float channelGain, float programGain, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        acc[i] += ((channelGain * ramp[i]) * programGain) * src[i];
    }
}

void fillZero(float* out)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        out[i] = 0.0f;
    }
}

void fillConstant(float* out, float value)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        out[i] = value;
    }
}

void fillRamp(float* out, float from, float to)
{
    const float step = (to - from) / static_cast<float>(frameSamples);
    if (step == 0.0f) {
        fillConstant(out, from);
        return;
    }
    float g = from;
    for (std::size_t i = 0; i < frameSamples; ++i) {
        // The step comes before the store: from 0 to 0.96 the step is 0.001, out[0] is already
        // 0.001, and the last sample lands near 0.96, give or take the rounding of 960 additions.
        g = g + step;
        out[i] = g;
    }
}

void hardLimit(float* buf)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        buf[i] = limited(buf[i]);
    }
}

void scaleAndLimit(float* buf, float gain)
{
    for (std::size_t i = 0; i < frameSamples; ++i) {
        buf[i] = limited(gain * buf[i]);
    }
}

float peakMagnitude(const float* src, std::size_t count)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float m = std::fabs(src[i]);
        // A NaN compares false and is passed over, so it does not show in the peak; an empty input
        // gives 0.
        if (m > peak) {
            peak = m;
        }
    }
    return peak;
}

bool allWithin(const float* src, std::size_t count, float threshold)
{
    // A NaN or infinite sample fails the comparison as well. Blocks of 64
    // samples, each vectorised: a talker's frame is loud within its first
    // block, and is told apart there rather than after the whole frame.
    constexpr std::size_t block = 64;
    std::size_t i = 0;
    int outside = 0;
    for (; i + block <= count && outside == 0; i += block) {
        for (std::size_t k = i; k < i + block; ++k) {
            outside |= !(std::fabs(src[k]) <= threshold);
        }
    }
    // Takes what is left after the whole blocks: 100 samples make one block and 36 single steps,
    // while a 960-sample frame is 15 blocks with no rest.
    for (; i < count && outside == 0; ++i) {
        outside |= !(std::fabs(src[i]) <= threshold);
    }
    return outside == 0;
}

bool reachesFloor(const float* src, const float* ramp, float gain, float floor, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // A sample exactly at the floor counts, a NaN does not. With src 0.5, gain 0.5 and ramp
        // 0.1 the level is 0.025, which reaches a floor of 0.02.
        if (std::fabs(ramp[i] * (src[i] * gain)) >= floor) {
            return true;
        }
    }
    return false;
}

void combineListener(float* __restrict out, const ListenerTerms& t, KernelSet set)
{
    const bool echo = t.echoFrame != nullptr;
    const bool rampA = t.priorityRamp != nullptr;
    const bool rampB = t.privateRamp != nullptr;
    // One bit per optional term, in the order of the template flags: echo with a private ramp but
    // no priority ramp is 4 + 1 = 5, hence <true, false, true>.
    const int variant = (echo ? 4 : 0) | (rampA ? 2 : 0) | (rampB ? 1 : 0);
    switch (variant) {
    case 0:
        combineOn<false, false, false>(out, t, set);
        break;
    case 1:
        combineOn<false, false, true>(out, t, set);
        break;
    case 2:
        combineOn<false, true, false>(out, t, set);
        break;
    case 3:
        combineOn<false, true, true>(out, t, set);
        break;
    case 4:
        combineOn<true, false, false>(out, t, set);
        break;
    case 5:
        combineOn<true, false, true>(out, t, set);
        break;
    case 6:
        combineOn<true, true, false>(out, t, set);
        break;
    // Only 7 is left here, with all three terms present.
    default:
        combineOn<true, true, true>(out, t, set);
        break;
    }
}

void combineListener(float* __restrict out, const ListenerTerms& t)
{
    combineListener(out, t, mixKernelSet);
}

}  // namespace rudodivo::mixkernels
