/*
 * Decodes a probe's frame to samples and encodes them again. Both codecs carry state from frame to
 * frame, so one pair serves one probe, with its frames in order.
 */
#include "control/probe_echo_codec.h"

#include "codec/opus_error.h"

namespace rudodivo {

std::optional<ProbeEchoCodec> ProbeEchoCodec::make()
{
    try {
        return ProbeEchoCodec(OpusDecoder(sampleRate, 1), OpusEncoder(sampleRate, 1, OpusApplication::audio));
    } catch (const OpusError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> ProbeEchoCodec::reencode(std::span<const uint8_t> frame)
{
    // Also bounds the size, so the cast to int32_t below cannot overflow.
    if (frame.empty() || frame.size() > static_cast<std::size_t>(maxPacketBytes))
        return std::nullopt;
    std::array<float, frameSamples> pcm{};
    std::vector<uint8_t> packet(maxPacketBytes);
    try {
        const int32_t samples =
            decoder_.decode(frame.data(), static_cast<int32_t>(frame.size()), pcm.data(), frameSamples, false);
        // A 10 ms frame, for example, decodes to 480 samples and is refused before it reaches the
        // encoder.
        if (samples != frameSamples)
            return std::nullopt;
        const int32_t bytes = encoder_.encode(pcm.data(), frameSamples, packet.data(), maxPacketBytes);
        if (bytes < 1)
            return std::nullopt;
        // Cuts the buffer from the largest packet size to the bytes written.
        packet.resize(static_cast<std::size_t>(bytes));
    } catch (const OpusError&) {
        return std::nullopt;
    }
    return packet;
}

}  // namespace rudodivo
