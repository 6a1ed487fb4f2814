#pragma once

#include <cstdint>

#include "codec/opus_dred_state.h"

struct OpusDREDDecoder;

namespace rudodivo {

// Owns one libopus deep-redundancy parser.
class OpusDREDDecoderState final {
public:
    // Throws OpusError::createFailed (OPUS_UNIMPLEMENTED where libopus has no
    // deep redundancy).
    OpusDREDDecoderState();
    ~OpusDREDDecoderState();

    OpusDREDDecoderState(OpusDREDDecoderState&& other) noexcept;
    OpusDREDDecoderState& operator=(OpusDREDDecoderState&& other) noexcept;
    OpusDREDDecoderState(const OpusDREDDecoderState&) = delete;
    OpusDREDDecoderState& operator=(const OpusDREDDecoderState&) = delete;

    // Parses the redundancy of one received packet into `into`, never
    // deferring the processing. Returns how many samples before the packet's
    // start the redundancy can rebuild (0 when it carries none); throws
    // OpusError::decodeFailed on a negative libopus result.
    int32_t parse(OpusDREDState& into, const uint8_t* data, int32_t byteCount, int32_t maxDREDSamples,
                  int32_t sampleRate);

    ::OpusDREDDecoder* dredDecoder() const { return dredDecoder_; }

private:
    ::OpusDREDDecoder* dredDecoder_ = nullptr;
};

}  // namespace rudodivo
