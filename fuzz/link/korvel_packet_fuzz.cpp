// Received link datagrams: a decoded packet re-encodes to exactly the bytes
// it came from, and the view agrees with the copying decoder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/korvel_packet.h"

using rudodivo::link::KorvelPacket;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> datagram(data, size);
    const auto view = KorvelPacket::decodeView(datagram);
    const auto packet = KorvelPacket::decode(datagram);
    if (view.has_value() != packet.has_value())
        std::abort();
    if (view && !KorvelPacket::isLikelyKorvel(datagram))
        std::abort();
    if (!packet)
        return 0;
    const auto encoded = packet->encode();
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data))
        std::abort();
    const auto payload = view->payloadIn(datagram);
    if (!std::equal(payload.begin(), payload.end(), packet->payload.begin(), packet->payload.end()))
        std::abort();
    return 0;
}
