#pragma once

#include <cstdint>
#include <vector>

#include <opus/opus.h>

#include "codec/opus_dred_state.h"

namespace rudodivo {

// Owns one libopus decoder and the soft-clip memory shared by all its
// outputs, so consecutive outputs are clipped as one continuous signal.
// One thread at a time. A moved-from object may only be destroyed or
// assigned to.
class OpusDecoder final {
public:
    // Throws OpusError::createFailed.
    OpusDecoder(int32_t sampleRate, int32_t channels);
    ~OpusDecoder();

    OpusDecoder(OpusDecoder&& other) noexcept;
    OpusDecoder& operator=(OpusDecoder&& other) noexcept;
    OpusDecoder(const OpusDecoder&) = delete;
    OpusDecoder& operator=(const OpusDecoder&) = delete;

    // Decodes one packet into `output` (room for frameSize × channels floats)
    // and soft-clips what was decoded. Null data or a zero byte count conceals
    // a lost frame; decodeFEC decodes the in-band copy of the previous frame
    // that the packet carries. Returns samples per channel; throws
    // OpusError::decodeFailed on a negative libopus result.
    int32_t decode(const uint8_t* data, int32_t byteCount, float* output, int32_t frameSize, bool decodeFEC);

    // Rebuilds audio from parsed deep redundancy, starting dredOffset samples
    // before the packet that carried it. Throws OpusError::decodeFailed
    // (OPUS_UNIMPLEMENTED where libopus has no deep redundancy).
    int32_t decodeDREDFloat(const OpusDREDState& dred, int32_t dredOffset, float* output, int32_t frameSize);
    int32_t decodeDREDFloat(const ::OpusDRED* dred, int32_t dredOffset, float* output, int32_t frameSize);

    // Back to the freshly created condition, settings kept; clears the
    // soft-clip memory. Throws OpusError::ctlFailed.
    void resetState();

    ::OpusDecoder* decoder() const { return decoder_; }
    int32_t sampleRate() const { return sampleRate_; }
    int32_t channels() const { return channels_; }
    const std::vector<float>& softClipMemory() const { return softClipMemory_; }

private:
    int32_t softClip(float* output, int32_t result);

    ::OpusDecoder* decoder_ = nullptr;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    std::vector<float> softClipMemory_;
};

}  // namespace rudodivo
