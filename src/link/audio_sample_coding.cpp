/*
 * Converts between float samples and the bytes of a payload, in one pass over the span with a
 * fixed step of 4, 2 or 3 bytes per sample. Float codecs copy the bit pattern, so values outside
 * -1.0 to 1.0 survive unchanged. Integer codecs get their codes from KorvelPCMSampleCodecPolicy
 * when encoding and are scaled back here when decoding. Neither direction checks the size of the
 * byte buffer.
 */
#include "link/audio_sample_coding.h"

#include <algorithm>
#include <bit>

#include "link/korvel_pcm_sample_codec_policy.h"
#include "link/little_endian.h"

namespace rudodivo::link {
namespace {

// Full-scale codes read back as 1.0.
constexpr float pcm16FullScale = 32767.0f;
constexpr float pcm24FullScale = 8388607.0f;

int32_t signExtend24(uint32_t code) noexcept
{
    // The left shift puts bit 23 into the sign position and the arithmetic right shift copies it
    // down: 0xFFFFFF becomes 0xFFFFFF00, then -1.
    return static_cast<int32_t>(code << 8) >> 8;
}

}  // namespace

void encodeSamples(Codec codec, std::span<const float> samples, uint8_t* out) noexcept
{
    switch (codec) {
    case Codec::pcm:
    case Codec::voice:
        for (const float sample : samples) {
            storeLittleEndian<uint32_t>(out, std::bit_cast<uint32_t>(sample));
            out += 4;
        }
        return;
    case Codec::pcm16:
        for (const float sample : samples) {
            storeLittleEndian<uint16_t>(out, KorvelPCMSampleCodecPolicy::pcm16Bits(sample));
            out += 2;
        }
        return;
    case Codec::pcm24:
        for (const float sample : samples) {
            const uint32_t code = KorvelPCMSampleCodecPolicy::pcm24Bits(sample);
            out[0] = static_cast<uint8_t>(code);
            out[1] = static_cast<uint8_t>(code >> 8);
            out[2] = static_cast<uint8_t>(code >> 16);
            out += 3;
        }
        return;
    case Codec::opus:
        return;
    }
}

void decodeSamples(Codec codec, const uint8_t* in, std::span<float> samples) noexcept
{
    switch (codec) {
    case Codec::pcm:
    case Codec::voice:
        for (float& sample : samples) {
            sample = std::bit_cast<float>(loadLittleEndian<uint32_t>(in));
            in += 4;
        }
        return;
    case Codec::pcm16:
        for (float& sample : samples) {
            // The cast to int16_t restores the sign; without it 0x8000 would read as 32768 instead
            // of -32768.
            const auto code = static_cast<int16_t>(loadLittleEndian<uint16_t>(in));
            sample = std::max(static_cast<float>(code) / pcm16FullScale, -1.0f);
            in += 2;
        }
        return;
    case Codec::pcm24:
        for (float& sample : samples) {
            const uint32_t code = in[0] | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16;
            sample = std::max(static_cast<float>(signExtend24(code)) / pcm24FullScale, -1.0f);
            in += 3;
        }
        return;
    // The samples keep whatever values the caller left in them.
    case Codec::opus:
        return;
    }
}

}  // namespace rudodivo::link
