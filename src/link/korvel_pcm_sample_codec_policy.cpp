/*
 * Scales float samples to signed integer codes, returned as raw two's complement bits. NaN and
 * out-of-range input is settled before the integer conversion.
 */
#include "link/korvel_pcm_sample_codec_policy.h"

#include <cmath>

namespace rudodivo::link::KorvelPCMSampleCodecPolicy {

uint16_t pcm16Bits(float sample) noexcept
{
    if (std::isnan(sample))
        return 0;
    if (sample >= 1.0f)
        return 0x7FFF;
    if (sample <= -1.0f)
        return 0x8001;
    const auto code = static_cast<int32_t>(std::round(sample * 32767.0f));
    return static_cast<uint16_t>(code);
}

uint32_t pcm24Bits(float sample) noexcept
{
    if (std::isnan(sample))
        return 0;
    if (sample >= 1.0f)
        return 0x7FFFFF;
    if (sample <= -1.0f)
        return 0x800000;
    const auto code = static_cast<int32_t>(std::round(sample * 8388607.0f));
    // The mask drops the sign extension: -0.5 rounds to -4194304, stored as 0xC00000.
    return static_cast<uint32_t>(code) & 0xFFFFFFu;
}

}  // namespace rudodivo::link::KorvelPCMSampleCodecPolicy
