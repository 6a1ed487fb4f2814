// Parity payloads come straight from peers: decoding must never crash, and
// whatever it accepts must encode back to the very same bytes and be taken
// (or refused) by an assembler without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fec/fec_group_assembler.h"
#include "fec/fec_parity_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rudodivo;
    const std::span<const uint8_t> bytes(data, size);
    const auto payload = FECParityPayload::decode(bytes);
    if (!payload)
        return 0;
    const auto again = payload->encoded();
    if (again.size() != size || !std::equal(again.begin(), again.end(), bytes.begin()))
        std::abort();
    if (payload->k < 1 || payload->k > FECParityPayload::maxK || payload->m < 1 ||
        payload->m > FECParityPayload::maxM || payload->parityIndex >= payload->m) {
        std::abort();
    }
    FECGroupAssembler assembler(payload->protectedType);
    const auto rebuilt = assembler.ingest(*payload);
    for (const auto& member : rebuilt) {
        if (member.sequence < payload->groupBaseSequence ||
            member.sequence >= payload->groupBaseSequence + static_cast<uint64_t>(payload->k)) {
            std::abort();
        }
    }
    return 0;
}
