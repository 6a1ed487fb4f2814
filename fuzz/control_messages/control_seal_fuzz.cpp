// Sealed control-plane bodies from unknown consoles. The first byte chooses:
//   even: the rest is a console's public key (32 bytes), a length byte, that
//         many bytes of associated data, then a sealed request body; the
//         server session opens it, which fails cleanly (bad key, not
//         authentic) or, when it opens, refuses the same body a second time;
//   odd:  the rest is a request body that a real console seals and the server
//         opens, answered by reply frames that the console opens in order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "control_messages/control_seal.h"
#include "crypto/crypto_error.h"
#include "crypto/x25519_key.h"

namespace {

using rudodivo::CryptoError;

const rudodivo::X25519PrivateKey& controlKey()
{
    static const rudodivo::X25519PrivateKey key =
        rudodivo::X25519PrivateKey::fromRawRepresentation(std::vector<uint8_t>(32, 0x3C));
    return key;
}

void openUnknown(std::span<const uint8_t> input)
{
    constexpr size_t keyBytes = 32;
    if (input.size() < keyBytes + 1)
        return;
    const std::span<const uint8_t> clientKey = input.first(keyBytes);
    const size_t aadBytes = std::min<size_t>(input[keyBytes], input.size() - keyBytes - 1);
    const std::span<const uint8_t> aad = input.subspan(keyBytes + 1, aadBytes);
    const std::span<const uint8_t> sealed = input.subspan(keyBytes + 1 + aadBytes);
    try {
        rudodivo::ControlSeal::ServerSession server(controlKey(), clientKey);
        try {
            (void)server.open(sealed, aad);
        } catch (const CryptoError& error) {
            if (error.kind() != CryptoError::Kind::openFailed)
                std::abort();
            return;
        }
        try {
            (void)server.open(sealed, aad);
            std::abort();
        } catch (const CryptoError& error) {
            if (error.kind() != CryptoError::Kind::replayed)
                std::abort();
        }
    } catch (const CryptoError& error) {
        if (error.kind() != CryptoError::Kind::badPeerKey)
            std::abort();
    }
}

void roundTrip(std::span<const uint8_t> body)
{
    rudodivo::ControlSeal::ClientSession client(controlKey().publicKey());
    const std::span<const uint8_t> aad = body.first(std::min<size_t>(body.size(), 8));
    const std::vector<uint8_t> sealed = client.seal(body, aad);
    if (sealed.size() != body.size() + 16)
        std::abort();
    rudodivo::ControlSeal::ServerSession server(controlKey(), client.publicKey());
    const std::vector<uint8_t> opened = server.open(sealed, aad);
    if (!std::equal(opened.begin(), opened.end(), body.begin(), body.end()))
        std::abort();
    for (size_t offset = 0; offset < body.size(); offset += 64) {
        const std::span<const uint8_t> frame = body.subspan(offset, std::min<size_t>(64, body.size() - offset));
        const std::vector<uint8_t> reply = client.open(server.seal(frame, aad), aad);
        if (!std::equal(reply.begin(), reply.end(), frame.begin(), frame.end()))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> input(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        openUnknown(input);
    } else {
        roundTrip(input);
    }
    return 0;
}
