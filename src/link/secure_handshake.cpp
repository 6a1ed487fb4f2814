/*
 * Derives a link key by having HKDF-SHA256 write straight into the key's own 32 bytes, with no
 * intermediate buffer here.
 */
#include "link/secure_handshake.h"

#include "crypto/hkdf.h"

namespace rudodivo::link::SecureHandshake {

LinkKey deriveKey(std::span<const uint8_t> sharedSecret, std::span<const uint8_t> salt, std::span<const uint8_t> info)
{
    LinkKey key;
    hkdfSha256(sharedSecret, salt, info, key.mutableSpan());
    return key;
}

}  // namespace rudodivo::link::SecureHandshake
