// Key-exchange payloads from unknown peers: every input gives a key or one of
// the documented errors, never a crash; what parses rebuilds to a datagram
// that parses to the same key and signature; a parsed key either builds a
// session or is refused as a bad peer key.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "base/wire_error.h"
#include "crypto/crypto_error.h"
#include "crypto/session_crypto.h"
#include "packet/packet_header.h"
#include "packet/secure_wire.h"

namespace {

const rudodivo::X25519PrivateKey& serverKey()
{
    static const rudodivo::X25519PrivateKey key =
        rudodivo::X25519PrivateKey::fromRawRepresentation(std::vector<uint8_t>(32, 0x5A));
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace SW = rudodivo::SecureWire;
    const std::span<const uint8_t> payload(data, size);

    try {
        (void)SW::parseStandbyAdmissionSignature(payload);
    } catch (const rudodivo::WireError&) {
    } catch (const rudodivo::CryptoError& error) {
        if (error.kind() != rudodivo::CryptoError::Kind::badPeerKey)
            std::abort();
    }

    std::optional<SW::KeyExchangeFields> fields;
    try {
        fields = SW::parseKeyExchangeFields(payload);
    } catch (const rudodivo::CryptoError& error) {
        if (error.kind() != rudodivo::CryptoError::Kind::badPeerKey &&
            error.kind() != rudodivo::CryptoError::Kind::unknownSuite) {
            std::abort();
        }
        return 0;
    }

    std::optional<std::span<const uint8_t>> signature;
    if (fields->identitySignature)
        signature = std::span<const uint8_t>(*fields->identitySignature);
    const std::vector<uint8_t> datagram = SW::keyExchangeDatagram(fields->key, signature);
    const rudodivo::PacketHeader header = rudodivo::PacketHeader::parse(datagram);
    if (!header.hasExactPayloadLength(datagram))
        std::abort();
    const auto again = SW::parseKeyExchangeFields(std::span(datagram).subspan(rudodivo::PacketHeader::byteCount));
    if (again.key != fields->key || again.identitySignature != fields->identitySignature)
        std::abort();

    try {
        rudodivo::SessionCrypto session(serverKey(), fields->key, true);
        (void)session.nextSendSequence(rudodivo::CryptoStreamClass::control, 0);
    } catch (const rudodivo::CryptoError& error) {
        if (error.kind() != rudodivo::CryptoError::Kind::badPeerKey)
            std::abort();
    }
    return 0;
}
