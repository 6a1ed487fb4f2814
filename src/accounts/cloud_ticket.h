#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo {

// The signed content of a cloud login ticket.
struct CloudTicketClaims {
    int64_t v = 0;           // format version; only 1 is accepted
    std::string production;  // organisation identifier the ticket is valid for
    std::string username;    // the user the ticket signs in
    int64_t issuedAt = 0;    // set by the issuer, never compared
    int64_t expiresAt = 0;   // milliseconds since 1970-01-01 UTC

    // Decodes the claims JSON: an object with all five keys, integers as
    // integers and texts as texts; other keys are ignored.
    static std::optional<CloudTicketClaims> decode(std::span<const uint8_t> json);

    friend bool operator==(const CloudTicketClaims&, const CloudTicketClaims&) = default;
};

// Cloud login tickets: base64url(claims JSON) "." base64url(Ed25519 signature
// of the claims bytes), checked against one or two Ed25519 public keys given as
// standard Base64 of their 32 bytes.
struct CloudTicket {
    CloudTicket() = delete;

    static constexpr size_t maxVerificationKeys = 2;
    static constexpr size_t publicKeyBytes = 32;
    static constexpr size_t signatureBytes = 64;
    static constexpr int64_t supportedVersion = 1;

    // The default verification key. It is only a default: deployments set
    // their own keys through CloudTicketKeySettings.
    static constexpr std::string_view embeddedPublicKeyBase64 = "gzE01Af/hATpH51xk3dqN1xWSSdpqAe+kTw/1sEqfFM=";

    // Whether a presented secret has the shape of a ticket; a secret that has
    // not is checked as a password.
    static bool looksLikeATicket(std::string_view secret);

    static bool hasValidVerificationKeys(std::span<const std::string> publicKeysBase64);

    // One dot-separated part of a ticket: the URL-safe alphabet with or
    // without padding; text in the standard alphabet decodes as well.
    static std::optional<std::vector<uint8_t>> decodePart(std::string_view text);

    // The claims of a well-formed, correctly signed ticket for this user and
    // production that has not expired at `now`; nothing otherwise.
    static std::optional<CloudTicketClaims> verify(std::string_view ticket, std::string_view username,
                                                   std::string_view production,
                                                   std::chrono::system_clock::time_point now,
                                                   std::span<const std::string> publicKeysBase64);
    // The same with a one-key list.
    static std::optional<CloudTicketClaims> verifyWithKey(std::string_view ticket, std::string_view username,
                                                          std::string_view production,
                                                          std::chrono::system_clock::time_point now,
                                                          const std::string& publicKeyBase64);
};

}  // namespace rudodivo
