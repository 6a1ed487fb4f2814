#pragma once

#include <cmath>
#include <cstdint>

namespace rudodivo::link::KorvelPCMSampleCodecPolicy {

// Integer PCM codes of a float sample in -1 ... 1, rounded to the nearest
// with halves away from zero; out-of-range samples clamp, and a NaN sample
// is written as 0 (silence) rather than left to an undefined conversion.
// Inline: the audio payload encoder calls them once per sample.

// `scaled` (a float times a full scale below 2^24) rounded half away from
// zero. Exact: a float of at most 24 significant bits plus 0.5 is exact in
// double, and the conversion truncates toward zero.
inline int32_t roundedHalfAwayFromZero(float scaled) noexcept
{
    return static_cast<int32_t>(static_cast<double>(scaled) + (scaled < 0 ? -0.5 : 0.5));
}

// 16-bit: -1.0 and below give -32767 (0x8001).
inline uint16_t pcm16Bits(float sample) noexcept
{
    if (std::isnan(sample))
        return 0;
    if (sample >= 1.0f)
        return 0x7FFF;
    if (sample <= -1.0f)
        return 0x8001;
    return static_cast<uint16_t>(roundedHalfAwayFromZero(sample * 32767.0f));
}

// 24-bit in the low bits, top byte 0: -1.0 and below give 0x800000.
inline uint32_t pcm24Bits(float sample) noexcept
{
    if (std::isnan(sample))
        return 0;
    if (sample >= 1.0f)
        return 0x7FFFFF;
    if (sample <= -1.0f)
        return 0x800000;
    return static_cast<uint32_t>(roundedHalfAwayFromZero(sample * 8388607.0f)) & 0xFFFFFFu;
}

}  // namespace rudodivo::link::KorvelPCMSampleCodecPolicy
