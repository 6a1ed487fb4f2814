// Sequences of received FEC traffic: source wires, parity built from them,
// parity payloads from the input itself, and time passing, fed in the order
// the input gives to a small receive store, so that groups are created,
// armed, rebuilt and evicted in every order. Nothing may crash or read freed
// memory, the store stays within its bounds, and every wire rebuilt for the
// two honest streams is the wire that was sent.
//
// Each operation is one byte and its arguments:
//   0 sequence             a source wire of stream 1 (or 2: bit 7 of the sequence byte)
//   1 group index m         the parity packet `index` (0 to m - 1) of group
//                           `group` of stream 1 or 2 (bit 7), m 2 or 3
//   2 length bytes...       a parity payload from the input, for stream 3
//   3 steps                 time passes by steps × 0.5 ms
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "link/korvel_fec_parity_packet.h"
#include "link/korvel_receive_fec.h"
#include "link/korvel_transmit_fec.h"

namespace {

using rudodivo::link::KorvelFECMemberID;
using rudodivo::link::KorvelFECParityPacket;
using rudodivo::link::KorvelFECProfile;
using rudodivo::link::KorvelReceiveFEC;
namespace KorvelTransmitFEC = rudodivo::link::KorvelTransmitFEC;

// Small enough that a few dozen operations evict wires and groups.
constexpr size_t sequenceFuzzWires = 24;
constexpr size_t sequenceFuzzGroups = 3;
constexpr uint32_t untrustedStream = 3;
constexpr uint32_t wiresPerGroup = 8;
constexpr double secondsPerStep = 0.0005;

// The wire every honest sender puts out for (stream, sequence): its length
// and bytes follow from the two.
std::vector<uint8_t> honestWire(uint32_t stream, uint32_t sequence)
{
    uint32_t state = stream * 2654435761u ^ (sequence + 1) * 40503u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    };
    std::vector<uint8_t> wire(1 + next() % 120);
    for (auto& byte : wire)
        byte = next();
    return wire;
}

std::optional<std::vector<KorvelFECParityPacket>> honestParity(uint32_t stream, uint32_t group, uint8_t m)
{
    std::vector<KorvelTransmitFEC::SourceWire> wires;
    for (uint32_t i = 0; i < wiresPerGroup; ++i) {
        const uint32_t sequence = group * wiresPerGroup + i;
        wires.push_back({KorvelFECMemberID{sequence, 0, 0}, honestWire(stream, sequence)});
    }
    const auto profile = KorvelFECProfile::make(wiresPerGroup, m);
    return KorvelTransmitFEC::encodeGroup(wires, stream, group, *profile);
}

void checkRebuilt(const std::vector<KorvelReceiveFEC::Recovered>& rebuilt)
{
    for (const auto& wire : rebuilt) {
        if (wire.streamID != untrustedStream && wire.bytes != honestWire(wire.streamID, wire.id.sequence))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rudodivo::fuzzing::FuzzInput input(data, size);
    KorvelReceiveFEC store(sequenceFuzzWires, sequenceFuzzGroups);
    store.setNegotiatedProfile(KorvelFECProfile::standard());
    double now = 0;
    while (!input.empty()) {
        switch (input.byte() % 4) {
        case 0: {
            const uint8_t pick = input.byte();
            const uint32_t stream = 1 + (pick >> 7);
            const uint32_t sequence = pick & 0x7F;
            checkRebuilt(store.ingestSource(stream, {sequence, 0, 0}, honestWire(stream, sequence), now));
            break;
        }
        case 1: {
            const uint8_t pick = input.byte();
            const uint8_t index = input.byte();
            const uint8_t m = 2 + input.byte() % 2;
            const auto parity = honestParity(1 + (pick >> 7), (pick & 0x7F) % 16, m);
            if (parity)
                checkRebuilt(store.ingestParity((*parity)[index % m], now));
            break;
        }
        case 2: {
            auto packet = KorvelFECParityPacket::decode(input.take(input.u16()));
            if (packet) {
                packet->streamID = untrustedStream;
                checkRebuilt(store.ingestParity(*packet, now));
            }
            break;
        }
        default:
            now += secondsPerStep * input.byte();
            break;
        }
        if (store.storedWireCount() > sequenceFuzzWires || store.groupCount() > sequenceFuzzGroups)
            std::abort();
    }
    return 0;
}
