// Received datagrams: header parsing, then the sealed-packet open path with a
// fixed session. Nothing may crash, a parsed header re-encodes to the bytes it
// came from, and no input forges a packet that opens.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/wire_error.h"
#include "crypto/crypto_error.h"
#include "crypto/session_crypto.h"
#include "packet/packet_header.h"
#include "packet/secure_wire.h"

namespace {

rudodivo::SessionCrypto& fixedSession()
{
    static rudodivo::SessionCrypto session = [] {
        const std::vector<uint8_t> own(32, 0x11);
        const std::vector<uint8_t> peer(32, 0x22);
        const auto ownKey = rudodivo::X25519PrivateKey::fromRawRepresentation(own);
        const auto peerKey = rudodivo::X25519PrivateKey::fromRawRepresentation(peer);
        return rudodivo::SessionCrypto(ownKey, peerKey.publicKey(), true);
    }();
    return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> datagram(data, size);
    rudodivo::PacketHeader header;
    try {
        header = rudodivo::PacketHeader::parse(datagram);
    } catch (const rudodivo::WireError&) {
        return 0;
    }
    const auto encoded = header.encoded();
    if (std::memcmp(encoded.data(), data, encoded.size()) != 0)
        std::abort();
    (void)header.hasExactPayloadLength(datagram);
    (void)header.packetType();

    static std::vector<uint8_t> plaintext(70000);
    const rudodivo::CryptoResult opened =
        rudodivo::SecureWire::tryOpenInto(datagram, header, 0, fixedSession(), plaintext);
    if (opened.ok())
        std::abort();
    return 0;
}
