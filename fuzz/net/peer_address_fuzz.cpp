// Peer address texts (and the configured bind address) parse to a socket
// address or to nothing, never crash; what parses names itself back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/peer_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto address = rudodivo::PeerAddress::storage(text);
    if (!address) {
        return 0;
    }
    const std::string name = rudodivo::PeerAddress::text(*address);
    const auto again = rudodivo::PeerAddress::storage(name);
    if (!again || rudodivo::PeerAddress::text(*again) != name) {
        std::abort();
    }
    (void)rudodivo::PeerAddress::dualStackDestination(*address);
    return 0;
}
