#pragma once

// Sessions keyed with fresh X25519 key pairs, as the server holds them
// after a handshake each: for tests and benchmarks that seal with many
// sessions' keys.

#include <cstddef>
#include <vector>

#include "crypto/session_crypto.h"
#include "crypto/x25519_key.h"

namespace rudodivo::testing {

inline std::vector<SessionCrypto> freshServerSessions(size_t count)
{
    std::vector<SessionCrypto> sessions;
    sessions.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto server = X25519PrivateKey::generate();
        const auto client = X25519PrivateKey::generate();
        sessions.emplace_back(server, client.publicKey(), true);
    }
    return sessions;
}

}  // namespace rudodivo::testing
