#pragma once

#include <cstdint>

#include <opus/opus.h>

#include "codec/opus_application.h"

namespace rudodivo {

// Owns one libopus encoder. Float PCM, interleaved for more than one channel.
// One thread at a time. A moved-from object may only be destroyed or
// assigned to.
class OpusEncoder final {
public:
    // Throws OpusError::createFailed.
    OpusEncoder(int32_t sampleRate, int32_t channels, OpusApplication application);
    ~OpusEncoder();

    OpusEncoder(OpusEncoder&& other) noexcept;
    OpusEncoder& operator=(OpusEncoder&& other) noexcept;
    OpusEncoder(const OpusEncoder&) = delete;
    OpusEncoder& operator=(const OpusEncoder&) = delete;

    // Each setter throws OpusError::ctlFailed when libopus refuses it.
    void setBitrate(int32_t bitsPerSecond);
    void setVBR(bool enabled);
    void setVBRConstraint(bool constrained);
    void setMaxBandwidthFullband();
    void setComplexity(int32_t complexity);
    void setSignal(bool speech);
    void setInbandFEC(bool enabled);
    void setExpectedPacketLossPerc(int32_t percent);
    void setDTX(bool enabled);
    // In units of 10 ms. Fails with OPUS_UNIMPLEMENTED where libopus has no
    // deep redundancy.
    void setDREDDuration(int32_t tenMillisecondUnits);

    int32_t getBitrate();
    void resetState();

    // A new encoder continuing exactly where this one stands (history,
    // settings and state), made by copying the libopus state bytes.
    OpusEncoder copyState() const;

    // Encodes frameSize samples per channel from `samples` into `output`
    // (room for maxOutputBytes). Returns the packet length in bytes; throws
    // OpusError::encodeFailed on a negative libopus result.
    int32_t encode(const float* samples, int32_t frameSize, uint8_t* output, int32_t maxOutputBytes);

    ::OpusEncoder* encoder() const { return encoder_; }
    int32_t sampleRate() const { return sampleRate_; }
    int32_t channels() const { return channels_; }

private:
    void setInt(int request, int32_t value);

    ::OpusEncoder* encoder_ = nullptr;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
};

}  // namespace rudodivo
