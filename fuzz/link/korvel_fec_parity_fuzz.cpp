// Parity payloads from the network: a decoded packet re-encodes to the bytes
// it came from (less what trails it), and feeding it, with source wires cut
// from the same input, to a receive store never breaks the store's bounds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/korvel_fec_parity_packet.h"
#include "link/korvel_receive_fec.h"

using namespace rudodivo::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> payload(data, size);
    const auto packet = KorvelFECParityPacket::decode(payload);
    if (!packet)
        return 0;
    const auto encoded = packet->encoded();
    if (encoded.size() > size || !std::equal(encoded.begin(), encoded.end(), data))
        std::abort();
    KorvelReceiveFEC store(4, 2);
    store.setNegotiatedProfile(KorvelFECProfile::make(packet->k, packet->m));
    double now = 0;
    store.ingestParity(*packet, now);
    for (size_t i = 0; i < packet->manifest.size() && i < 16; ++i) {
        now += 0.01;
        const auto wire = payload.subspan(std::min(size, i * 7), std::min<size_t>(size - std::min(size, i * 7), 40));
        for (const auto& recovered :
             store.ingestSource(packet->streamID, packet->manifest[i], {wire.begin(), wire.end()}, now)) {
            if (recovered.bytes.size() + 2 > packet->blockBytes)
                std::abort();
        }
    }
    if (store.storedWireCount() > 4 || store.groupCount() > 2)
        std::abort();
    return 0;
}
