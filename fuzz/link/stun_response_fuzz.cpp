// STUN responses from the network: the first 12 bytes are the transaction ID
// we are waiting for, the rest the datagram. Parsing never reads outside it,
// and a mapped address is only found in a success response carrying that ID.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/korvel_stun.h"

using namespace rudodivo::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < KorvelSTUN::transactionIDBytes)
        return 0;
    const std::span<const uint8_t> id(data, KorvelSTUN::transactionIDBytes);
    const std::span<const uint8_t> datagram(data + id.size(), size - id.size());
    const bool isSTUN = KorvelSTUN::isSTUNMessage(datagram);
    const auto mapped = KorvelSTUN::parseResponse(datagram, id);
    if (mapped && (!isSTUN || datagram[0] != 0x01 || datagram[1] != 0x01))
        std::abort();
    return 0;
}
