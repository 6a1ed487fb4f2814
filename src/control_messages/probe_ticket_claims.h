#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The signed claims of a readiness-probe ticket: who may probe (audience,
// role, the room, instance, generation, revision and delivery of the fleet
// configuration in force), when (milliseconds since 1970-01-01 00:00 UTC),
// a nonce and, for the production audience, the address and engine key the
// prober expects. The control plane answers a verified probe with these
// claims, sealed.
//
// JSON: an object with the field names as keys; `host`, `port` and
// `engineKey` only when present. Decoding wants the first eleven with their
// JSON types, reads the last three as absent when missing or null, and
// ignores unknown keys.
namespace rudodivo {

struct ProbeTicketClaims {
    int64_t v = 0;
    std::string audience{};
    std::string role{};
    std::string roomID{};
    std::string instanceID{};
    int64_t generation = 0;
    int64_t revision = 0;
    std::string deliveryID{};
    int64_t issuedAt = 0;   // ms since 1970
    int64_t expiresAt = 0;  // ms since 1970
    std::string nonce{};
    std::optional<std::string> host{};
    std::optional<int64_t> port{};
    std::optional<std::string> engineKey{};

    friend bool operator==(const ProbeTicketClaims&, const ProbeTicketClaims&) = default;
};

// Compact JSON. Never fails.
std::string encodeProbeTicketClaims(const ProbeTicketClaims& claims);

// Nothing, without a reason, for bytes that are not such an object.
std::optional<ProbeTicketClaims> decodeProbeTicketClaims(std::span<const uint8_t> bytes);

}  // namespace rudodivo
