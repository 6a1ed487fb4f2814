#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "crypto/aes_gcm_key.h"
#include "crypto/crypto_error.h"
#include "crypto/crypto_stream_class.h"
#include "crypto/session_crypto.h"

namespace rudodivo {

// Seals with a session's send key through a cipher context of its own, for
// one thread that seals many sessions' packets every tick (the downlink
// sender's encode thread): no lock per seal, and none of the session's
// shared sealing state to reach through, only this value and its context.
// Seals with sequences taken earlier from the session it was made from,
// exactly as SessionCrypto::trySeal would.
//
// Made under whatever guards the session (it takes a share of the session's
// keys, a reference count); the cipher context is set up by the first seal,
// wherever that runs. Kept from packet to packet while sealsFor() the
// session: a rekey gives the session new keys and the sealer must be made
// again.
//
// Thread: one at a time. Move-only.
class SessionSealer {
public:
    explicit SessionSealer(const SessionCrypto& session) noexcept : share_(session.sealOnlyShare()) {}

    // Whether this seals with `session`'s current keys.
    bool sealsFor(const SessionCrypto& session) const noexcept { return share_.sharesKeysWith(session); }

    // As SessionCrypto::trySeal: ciphertext then tag into `out`
    // (payload.size() + 16 bytes). Fails with sealFailed, also when the
    // cipher context cannot be set up. Allocates only on the first seal.
    CryptoResult trySeal(std::span<const uint8_t> payload, CryptoStreamClass streamClass, uint8_t streamID,
                         uint64_t sequence, std::span<const uint8_t> headerAAD, std::span<uint8_t> out) noexcept;

    // Brings the cipher context toward the cache ahead of a seal (nothing
    // before the first seal).
    void prefetchContext() const noexcept;

private:
    SessionCrypto share_;
    std::optional<AesGcmKey> key_;
};

}  // namespace rudodivo
