#pragma once

// Readiness-probe helpers shared by the control and server tests: a probe
// authority (the Ed25519 key that signs probe tickets and a configuration
// that trusts it), a probe client on the console kit's media protocol with
// real X25519 keys, and Opus frames of a tone to echo.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/opus_encoder.h"
#include "config/admin_config.h"
#include "console_kit/console_peer.h"
#include "control_messages/probe_protocol.h"
#include "control_messages/probe_ticket_claims.h"
#include "support/ticket_test_support.h"

namespace rudodivo::test {

// 2026-12-14 12:00:00 UTC, in milliseconds since 1970.
inline constexpr int64_t probeEpochMillis = 1'797'249'600'000;

// Staging claims for the authorization ProbeAuthority::config() holds.
inline ProbeTicketClaims stagingProbeClaims(int64_t issuedAtMillis, int64_t expiresAtMillis, std::string nonce)
{
    ProbeTicketClaims claims;
    claims.v = 1;
    claims.audience = "korvel-staging-readiness";
    claims.role = "echo-probe";
    claims.roomID = "room-1";
    claims.instanceID = "box-1";
    claims.generation = 3;
    claims.revision = 7;
    claims.deliveryID = "delivery-1";
    claims.issuedAt = issuedAtMillis;
    claims.expiresAt = expiresAtMillis;
    claims.nonce = std::move(nonce);
    return claims;
}

// Signs probe tickets and describes the configuration that trusts them.
class ProbeAuthority {
public:
    AdminConfig config() const
    {
        AdminConfig config = AdminConfig::factoryDefault();
        config.productionID = "room-1";
        config.cloudCommandBoxID = "box-1";
        config.fleetDelivery = FleetConfigDelivery{7, "delivery-1"};
        config.probeAuthorization =
            ProbeAuthorization{1, "room-1", "box-1", 3, 7, "delivery-1", signer.publicKeyBase64(), std::nullopt};
        return config;
    }

    // A staging ticket issued a second before `signInMillis`, expiring
    // `lifetimeMillis` after it.
    std::string ticket(int64_t signInMillis, int64_t lifetimeMillis, std::string nonce) const
    {
        return signer.ticket(
            encodeProbeTicketClaims(stagingProbeClaims(signInMillis - 1000, signInMillis + lifetimeMillis, nonce)));
    }

    TestSigningKey signer;
};

// The probe's side of the media protocol: a console that marks its key
// exchange as a probe's and signs in with a ticket.
class ProbeClient {
public:
    using Bytes = std::vector<uint8_t>;

    Bytes keyExchange() const { return ProbeProtocol::keyExchange(peer.publicKey()); }
    // False when the datagram is not a key-exchange reply.
    bool acceptKeyExchange(std::span<const uint8_t> reply)
    {
        try {
            peer.acceptKeyExchange(reply);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    Bytes signIn(std::string_view ticket) { return peer.loginDatagram(ProbeProtocol::username, ticket); }
    Bytes frame(uint64_t sequence, std::span<const uint8_t> opus) { return peer.audioDatagram(sequence, opus, false); }
    // The sealed error packet with an empty payload that ends a probe.
    Bytes goodbye() { return peer.sealed(PacketType::error, {}); }

    ConsolePeer peer;
};

// `count` Opus frames (960 samples, 48 kHz, mono) of a 440 Hz tone.
inline std::vector<std::vector<uint8_t>> probeToneFrames(int count)
{
    OpusEncoder encoder(48'000, 1, OpusApplication::voip);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<float> pcm(960);
    for (int frame = 0; frame < count; ++frame) {
        for (int i = 0; i < 960; ++i) {
            const double t = static_cast<double>(frame * 960 + i) / 48'000.0;
            pcm[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * t));
        }
        std::vector<uint8_t> packet(1275);
        packet.resize(static_cast<std::size_t>(encoder.encode(pcm.data(), 960, packet.data(), 1275)));
        frames.push_back(std::move(packet));
    }
    return frames;
}

}  // namespace rudodivo::test
