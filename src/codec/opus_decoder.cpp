/*
 * Owns one libopus decoder and soft-clips its float output, with per-channel clip memory carried
 * from call to call. Both decode paths pass the library's result through softClip(), which throws
 * on an error code and otherwise returns the samples per channel. A move leaves the source without
 * a handle, so it may then only be destroyed or assigned to.
 */
#include "codec/opus_decoder.h"

#include <algorithm>
#include <utility>

#include "codec/opus_capabilities.h"
#include "codec/opus_ctl_shims.h"
#include "codec/opus_error.h"
#include "codec/pcm_soft_clip.h"

namespace rudodivo {

OpusDecoder::OpusDecoder(int32_t sampleRate, int32_t channels) : sampleRate_(sampleRate), channels_(channels)
{
    int error = OPUS_OK;
    ::OpusDecoder* handle = opus_decoder_create(sampleRate, channels, &error);
    if (handle == nullptr || error != OPUS_OK) {
        // The destructor does not run when a constructor throws, so the handle must be released
        // here.
        if (handle != nullptr)
            opus_decoder_destroy(handle);
        throw OpusError::createFailed(error);
    }
    decoder_ = handle;
    softClipMemory_.assign(static_cast<size_t>(std::max(channels, 0)), 0.0f);
}

OpusDecoder::~OpusDecoder()
{
    if (decoder_ != nullptr)
        opus_decoder_destroy(decoder_);
}

OpusDecoder::OpusDecoder(OpusDecoder&& other) noexcept
    : decoder_(std::exchange(other.decoder_, nullptr)),
      sampleRate_(other.sampleRate_),
      channels_(other.channels_),
      softClipMemory_(std::move(other.softClipMemory_))
{
}

OpusDecoder& OpusDecoder::operator=(OpusDecoder&& other) noexcept
{
    if (this != &other) {
        // The old handle is freed before it is overwritten, or it would leak; the self-assignment
        // test keeps the object from destroying the handle it is to keep.
        if (decoder_ != nullptr)
            opus_decoder_destroy(decoder_);
        decoder_ = std::exchange(other.decoder_, nullptr);
        sampleRate_ = other.sampleRate_;
        channels_ = other.channels_;
        softClipMemory_ = std::move(other.softClipMemory_);
    }
    return *this;
}

int32_t OpusDecoder::softClip(float* output, int32_t result)
{
    if (result < 0)
        throw OpusError::decodeFailed(result);
    // A result of zero leaves the output and the clip memory untouched.
    if (result > 0)
        softClipPcm(output, result, channels_, softClipMemory_.data());
    return result;
}

int32_t OpusDecoder::decode(const uint8_t* data, int32_t byteCount, float* output, int32_t frameSize, bool decodeFEC)
{
    // For libopus, null data means a lost packet to conceal, and the FEC flag asks for the
    // redundant copy of the preceding frame carried in this packet.
    return softClip(output, opus_decode_float(decoder_, data, byteCount, output, frameSize, decodeFEC ? 1 : 0));
}

int32_t OpusDecoder::decodeDREDFloat(const OpusDREDState& dred, int32_t dredOffset, float* output, int32_t frameSize)
{
    return decodeDREDFloat(dred.handle(), dredOffset, output, frameSize);
}

#if RUDODIVO_OPUS_HAS_DRED
int32_t OpusDecoder::decodeDREDFloat(const ::OpusDRED* dred, int32_t dredOffset, float* output, int32_t frameSize)
{
    return softClip(output, opus_decoder_dred_decode_float(decoder_, dred, dredOffset, output, frameSize));
}
#else
int32_t OpusDecoder::decodeDREDFloat(const ::OpusDRED*, int32_t, float*, int32_t)
{
    throw OpusError::decodeFailed(OPUS_UNIMPLEMENTED);
}
#endif

void OpusDecoder::resetState()
{
    const int result = opus_decoder_ctl_void(decoder_, OPUS_RESET_STATE);
    if (result != OPUS_OK)
        throw OpusError::ctlFailed(result);
    // Cleared along with the decoder so that clipping from before the reset does not affect the
    // new signal; a failed reset throws first and leaves this memory as it was.
    std::fill(softClipMemory_.begin(), softClipMemory_.end(), 0.0f);
}

}  // namespace rudodivo
