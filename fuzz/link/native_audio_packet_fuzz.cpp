// Received audio payloads: decoding never reads outside the datagram, a
// decoded packet re-encodes to a payload that decodes to the same packet,
// and every Opus range lies inside the datagram it points into.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link/native_audio_packet.h"

using rudodivo::link::NativeAudioPacket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto datagram = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    const auto packet = NativeAudioPacket::decode(datagram);
    if (!packet)
        return 0;
    for (const auto& range : packet->opusBlobRanges()) {
        if (range.begin > range.end || range.end > size)
            std::abort();
    }
    const auto mask = packet->activityMask();
    for (const int channel : mask.activeChannels()) {
        if (channel <= packet->channelOffset() || channel > packet->channelOffset() + packet->payloadChannelCount())
            std::abort();
    }
    const auto encoded = std::make_shared<const std::vector<uint8_t>>(packet->encode());
    if (encoded->size() != packet->encodedByteCount())
        std::abort();
    const auto again = NativeAudioPacket::decode(encoded);
    if (!again || again->encode() != *encoded)
        std::abort();
    return 0;
}
