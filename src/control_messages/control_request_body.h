#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The opened bodies of the sealed control requests: the JSON object a
// console seals for POST /v1/bootstrap, for POST /v1/probe, and in the
// "x-auth" header of GET /v1/presence. Members not listed are ignored.
//
// Secrets: these bodies carry passwords and tickets; they are never logged
// or printed.
namespace rudodivo {

struct BootstrapRequestBody {
    std::string username{};
    std::string secret{};  // a password or a cloud ticket
    // Absent (or null) means the current version.
    std::optional<int64_t> protocolVersion{};

    friend bool operator==(const BootstrapRequestBody&, const BootstrapRequestBody&) = default;
};

struct ProbeRequestBody {
    std::string ticket{};

    friend bool operator==(const ProbeRequestBody&, const ProbeRequestBody&) = default;
};

struct PresenceCredentials {
    std::string username{};
    std::string secret{};

    friend bool operator==(const PresenceCredentials&, const PresenceCredentials&) = default;
};

// Compact JSON; an absent protocol version is left out. Never fail.
std::string encodeBootstrapRequestBody(const BootstrapRequestBody& body);
std::string encodeProbeRequestBody(const ProbeRequestBody& body);
std::string encodePresenceCredentials(const PresenceCredentials& credentials);

// Nothing, without a reason, for bytes that are not a JSON object holding
// the required members with their JSON types ("username" and "secret" as
// texts, "protocolVersion" as an integer or null; "ticket" as a text).
std::optional<BootstrapRequestBody> decodeBootstrapRequestBody(std::span<const uint8_t> bytes);
std::optional<ProbeRequestBody> decodeProbeRequestBody(std::span<const uint8_t> bytes);
std::optional<PresenceCredentials> decodePresenceCredentials(std::span<const uint8_t> bytes);

}  // namespace rudodivo
