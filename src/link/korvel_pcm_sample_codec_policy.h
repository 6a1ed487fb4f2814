#pragma once

#include <cstdint>

namespace rudodivo::link::KorvelPCMSampleCodecPolicy {

// Integer PCM codes of a float sample in -1 ... 1, rounded to the nearest
// with halves away from zero; out-of-range samples clamp, and a NaN sample
// is written as 0 (silence) rather than left to an undefined conversion.
// 16-bit: -1.0 and below give -32767 (0x8001).
uint16_t pcm16Bits(float sample) noexcept;
// 24-bit in the low bits, top byte 0: -1.0 and below give 0x800000.
uint32_t pcm24Bits(float sample) noexcept;

}  // namespace rudodivo::link::KorvelPCMSampleCodecPolicy
