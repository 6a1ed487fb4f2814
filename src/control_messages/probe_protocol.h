#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// What both ends of a readiness probe share: a short, ticket-authorised echo
// session over the media protocol that proves the media path end to end. The
// trusted tickets are described by the configuration's ProbeAuthorization,
// whose default audience is `audience` (a test holds the two together).
namespace rudodivo::ProbeProtocol {

// The default audience: what an authorization without `audience` stands for.
inline constexpr std::string_view audience = "korvel-staging-readiness";
inline constexpr std::string_view productionAudience = "korvel-production-readiness";
// The role a probe ticket must claim and the probe session reports at login.
inline constexpr std::string_view role = "echo-probe";
// The user name under which a probe client logs in on the media protocol.
inline constexpr std::string_view username = "__korvel_probe__";
// The field that marks a key exchange as a probe's (value: the one byte 1).
inline constexpr uint16_t handshakeTag = 0x1F;
inline constexpr uint8_t handshakeMarker = 0x01;
// The longest span from issue to expiry a probe ticket may have.
inline constexpr int64_t maxLifetimeMilliseconds = 30'000;
// The most audio frames one probe session handles.
inline constexpr int64_t maxFrames = 64;

// Exactly one of the two audiences (case-sensitive, nothing trimmed).
constexpr bool validAudience(std::string_view text) noexcept
{
    return text == audience || text == productionAudience;
}

// The probe client's key-exchange datagram: the plain key exchange for the
// key (no signatures) with the probe marker field appended last and the
// header's payload length raised to match. 78 bytes for a 32-byte key.
// Throws std::length_error for a key too long for 16-bit lengths.
std::vector<uint8_t> keyExchange(std::span<const uint8_t> publicKey);

}  // namespace rudodivo::ProbeProtocol
