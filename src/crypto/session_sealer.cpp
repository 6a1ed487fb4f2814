/*
 * Builds an AES-GCM context from the shared send key on the first seal, then passes that one
 * context to SessionCrypto::sealWith for each later packet.
 */
#include "crypto/session_sealer.h"

#include <exception>

namespace rudodivo {

CryptoResult SessionSealer::trySeal(std::span<const uint8_t> payload, CryptoStreamClass streamClass, uint8_t streamID,
                                    uint64_t sequence, std::span<const uint8_t> headerAAD,
                                    std::span<uint8_t> out) noexcept
{
    if (!key_) {
        if (!share_.hasKeys())
            return CryptoResult::failure(CryptoError::Kind::sealFailed);
        try {
            // Setup can throw inside a noexcept function, so the catch turns that into sealFailed.
            // key_ stays empty then, and the next call tries again.
            key_.emplace(share_.sendKey(), AesGcmKey::Use::seal);
        } catch (const std::exception&) {
            return CryptoResult::failure(CryptoError::Kind::sealFailed);
        }
    }
    return SessionCrypto::sealWith(*key_, share_.sendDirection(), payload, streamClass, streamID, sequence, headerAAD,
                                   out);
}

void SessionSealer::prefetchContext() const noexcept
{
    if (key_)
        key_->prefetchContext();
}

}  // namespace rudodivo
