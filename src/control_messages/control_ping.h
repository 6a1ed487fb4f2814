#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The reply of GET /v1/ping: the control plane's protocol version, the
// server's name, a control key minted for this one request, the engine's
// public signing key, and the engine's signature over the control key, the
// version and the name (EngineIdentity::signControlKey). A console seals its
// next request to the control key once the signature checks out with the
// engine key it trusts.
//
// JSON: one compact object with exactly these five members; keys and Base64
// texts are standard Base64 with padding.
namespace rudodivo {

struct ControlPing {
    int64_t protocolVersion = 0;
    std::string serverName{};
    std::string controlKey{};        // Base64 of the 32-byte X25519 public key
    std::string engineKey{};         // EngineIdentity::publicKeyBase64
    std::string controlSignature{};  // Base64 of the 64-byte Ed25519 signature

    friend bool operator==(const ControlPing&, const ControlPing&) = default;
};

// The compact JSON bytes. Never fails.
std::string encodeControlPing(const ControlPing& ping);

// Wants all five members with their JSON types; unknown members are
// ignored. Throws DecodingError.
ControlPing decodeControlPing(std::string_view bytes);

}  // namespace rudodivo
