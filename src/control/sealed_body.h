#pragma once

// Opening of sealed control requests. A console seals each request with a
// fresh X25519 key of its own (sent as standard Base64 in "x-client-pk")
// against one of the server's current control keys; the server tries every
// candidate key of the ring, newest first. The associated data is the
// route's path, so a body sealed for one route never opens on another.
// The session that opened a request seals its reply (stream 1, sequence 0
// first) and, for a presence stream, every later event.
//
// Threads: the control queue; takes the spent-key table's lock and the key
// ring's lock one after the other, never together.
// Ownership: borrows the ring and the table, which outlive it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accounts/wall_clock.h"
#include "control/control_key_ring.h"
#include "control/http_request.h"
#include "control/spent_client_keys.h"
#include "control_messages/control_seal.h"

namespace rudodivo {

struct OpenedBody {
    // The session that opened the request, its send sequence still 0.
    ControlSeal::ServerSession session;
    std::vector<uint8_t> plaintext;
};

class SealedBodyOpener final {
public:
    // The request header that carries the client's public key.
    static constexpr std::string_view clientKeyHeader = "x-client-pk";

    SealedBodyOpener(ControlKeyRing& keyRing, SpentClientKeys& spentKeys, WallClock clock)
        : keyRing_(keyRing), spentKeys_(spentKeys), clock_(std::move(clock))
    {
    }

    // Opens `ciphertext` (ciphertext then the 16-byte tag) with the client
    // key of `request` and `aad`. Nothing, without a reason, when the header
    // is absent or not strict standard Base64 of 32 bytes (nothing spent),
    // when the key was spent already or the table is full, when no control
    // key is young enough, or when no candidate opens the bytes.
    std::optional<OpenedBody> openSealed(const HttpRequest& request, std::span<const uint8_t> ciphertext,
                                         std::span<const uint8_t> aad) const;

    // The associated data of a route: the UTF-8 bytes of its path.
    static std::vector<uint8_t> aad(std::string_view path);

private:
    ControlKeyRing& keyRing_;
    SpentClientKeys& spentKeys_;
    const WallClock clock_;
};

}  // namespace rudodivo
