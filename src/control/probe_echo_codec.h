#pragma once

// The codec pair of one signed-in probe: each audio frame the probe sends is
// decoded to one 20 ms frame (960 mono samples at 48 kHz) and encoded again
// with the codec library's defaults (application "audio"), so the echo
// proves the engine decodes and encodes.
//
// Threads: one at a time (the probe session's owner holds its network lock).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/opus_decoder.h"
#include "codec/opus_encoder.h"

namespace rudodivo {

class ProbeEchoCodec final {
public:
    static constexpr int32_t sampleRate = 48'000;
    static constexpr int32_t frameSamples = 960;
    // The largest Opus packet of one frame (the codec's own bound).
    static constexpr int32_t maxPacketBytes = 1275;

    // Nothing when the decoder or the encoder cannot be made.
    static std::optional<ProbeEchoCodec> make();

    // The frame decoded and encoded again; nothing for an empty or too long
    // frame, a decoding error, a frame of other than 960 samples, or an
    // encoding error or an empty packet.
    std::optional<std::vector<uint8_t>> reencode(std::span<const uint8_t> frame);

private:
    ProbeEchoCodec(OpusDecoder decoder, OpusEncoder encoder)
        : decoder_(std::move(decoder)), encoder_(std::move(encoder))
    {
    }

    OpusDecoder decoder_;
    OpusEncoder encoder_;
};

}  // namespace rudodivo
