/*
 * Decides two things without keeping state: whether a configuration allows probing at all, and
 * whether one ticket is good under the authorization that results. The first ties the
 * authorization to this server's identifiers and to a key used for nothing else it knows of. The
 * second checks the signature over the raw claims bytes, and only then reads the claims and holds
 * them against the authorization, the clock and, for the production audience, the form of an
 * address. Its key comparisons count on the key having passed the first.
 */
#include "control/probe_ticket.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "accounts/cloud_ticket.h"
#include "accounts/ed25519_signature.h"
#include "base/base64.h"
#include "config/text_rules.h"
#include "control_messages/engine_identity.h"
#include "control_messages/probe_protocol.h"

namespace rudodivo {

namespace {

using Bytes = std::vector<uint8_t>;

// Lengths of the authorization's identifiers, in UTF-8 bytes.
constexpr std::size_t maxRoomIDBytes = 128;
constexpr std::size_t maxInstanceIDBytes = 192;
constexpr std::size_t maxDeliveryIDBytes = 128;
// Lengths of a claim's nonce, in UTF-8 bytes: long enough to be unguessable,
// short enough to keep a record of.
constexpr std::size_t minNonceBytes = 16;
constexpr std::size_t maxNonceBytes = 128;
constexpr std::size_t keyBytes = 32;

bool lengthWithin(std::string_view text, std::size_t minimum, std::size_t maximum)
{
    return text.size() >= minimum && text.size() <= maximum;
}

bool sameText(const std::optional<std::string>& configured, std::string_view expected)
{
    return configured && text::canonicallyEqual(*configured, expected);
}

// The 32 bytes of a key text that is canonical standard Base64 (the one
// 44-character form of those bytes); nothing otherwise.
std::optional<Bytes> canonicalKeyBytes(std::string_view text)
{
    auto bytes = base64Decode(text);
    // Encoding the bytes again catches other spellings of the same key. 32 bytes end in a group of
    // two, whose last character has 2 unused bits; a decoder that ignores them would take four
    // texts for one key.
    if (!bytes || bytes->size() != keyBytes || base64Encode(*bytes) != text) {
        return std::nullopt;
    }
    return bytes;
}

bool isWellFormed(const ProbeAuthorization& authorization)
{
    return authorization.v == 1 && ProbeProtocol::validAudience(authorization.effectiveAudience()) &&
           lengthWithin(authorization.roomID, 1, maxRoomIDBytes) &&
           lengthWithin(authorization.instanceID, 1, maxInstanceIDBytes) && authorization.generation >= 1 &&
           authorization.revision >= 0 && lengthWithin(authorization.deliveryID, 1, maxDeliveryIDBytes);
}

bool matchesServer(const AdminConfig& config, const ProbeAuthorization& authorization)
{
    // Binds the authorization to one production, box and delivery, so one copied to another
    // server, or left over from an earlier delivery, yields nothing.
    return sameText(config.productionID, authorization.roomID) &&
           sameText(config.cloudCommandBoxID, authorization.instanceID) && config.fleetDelivery &&
           config.fleetDelivery->revision == authorization.revision &&
           text::canonicallyEqual(config.fleetDelivery->id, authorization.deliveryID);
}

// Whether any entry of `keyTexts` decodes to `key`; entries that do not
// decode are skipped.
bool anyKeyEquals(const std::vector<std::string>& keyTexts, const Bytes& key)
{
    return std::any_of(keyTexts.begin(), keyTexts.end(), [&](const std::string& text) {
        const auto decoded = base64Decode(text);
        // Decoded bytes are compared, not texts, so another spelling of the same key is still
        // found.
        return decoded && *decoded == key;
    });
}

// The probe-signing key stays apart from every cloud ticket key and from
// the engine's own signing key.
bool keyStandsApart(const AdminConfig& config, const CloudTicketKeySettings& cloudTicketKeys,
                    const ProbeAuthorization& authorization, const Bytes& key)
{
    if (anyKeyEquals(cloudTicketKeys.publicKeysBase64, key) ||
        (config.cloudTicketPublicKeys && anyKeyEquals(*config.cloudTicketPublicKeys, key))) {
        return false;
    }
    if (config.engineIdentitySeed) {
        const auto identity = EngineIdentity::fromSeedBase64(*config.engineIdentitySeed);
        // A seed that gives no identity refuses the authorization too, since the keys cannot be
        // shown to differ. With no seed configured this is skipped, and ProbeMediaSession compares
        // the identity in use when probe datagrams arrive.
        if (!identity || identity->publicKeyBase64() == authorization.publicKeyBase64) {
            return false;
        }
    }
    return true;
}

struct SignedClaims {
    // The bytes exactly as decoded: the signature covers these, so they must reach the check
    // without being parsed and rewritten.
    Bytes claims;
    Bytes signature;
};

// Exactly two pieces around one ".", each base64url with optional padding.
std::optional<SignedClaims> splitTicket(std::string_view ticket)
{
    const std::size_t dot = ticket.find('.');
    // The second search starts just past the first dot, so "a.b" gets through and "a.b.c" is
    // refused.
    if (dot == std::string_view::npos || ticket.find('.', dot + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    auto claims = CloudTicket::decodePart(ticket.substr(0, dot));
    auto signature = CloudTicket::decodePart(ticket.substr(dot + 1));
    if (!claims || !signature || signature->size() != EngineIdentity::signatureBytes) {
        return std::nullopt;
    }
    return SignedClaims{std::move(*claims), std::move(*signature)};
}

bool claimsFitAuthorization(const ProbeTicketClaims& claims, const ProbeAuthorization& authorization)
{
    const std::string audience = authorization.effectiveAudience();
    // Generation and revision must match exactly, so a change to either refuses tickets signed for
    // the old value even before they expire.
    return ProbeProtocol::validAudience(audience) && claims.v == 1 &&
           text::canonicallyEqual(claims.audience, audience) &&
           text::canonicallyEqual(claims.role, ProbeProtocol::role) &&
           text::canonicallyEqual(claims.roomID, authorization.roomID) &&
           text::canonicallyEqual(claims.instanceID, authorization.instanceID) &&
           claims.generation == authorization.generation && claims.revision == authorization.revision &&
           text::canonicallyEqual(claims.deliveryID, authorization.deliveryID) &&
           lengthWithin(claims.nonce, minNonceBytes, maxNonceBytes);
}

// Compared as doubles, as the issuer computes them.
bool claimsFitTime(const ProbeTicketClaims& claims, std::chrono::system_clock::time_point now)
{
    const double nowMs = std::chrono::duration<double, std::milli>(now.time_since_epoch()).count();
    const auto issued = static_cast<double>(claims.issuedAt);
    const auto expires = static_cast<double>(claims.expiresAt);
    // With now at 100000 and a skew of 1000, a ticket issued at 101000 passes this first test and
    // one issued at 101001 does not; an expiry of exactly 100000 is refused. Converting to double
    // before subtracting also keeps extreme integers from overflowing.
    return issued <= nowMs + ProbeTicket::issueSkewMilliseconds && expires > issued && expires > nowMs &&
           expires - issued <= static_cast<double>(ProbeProtocol::maxLifetimeMilliseconds);
}

// The production audience also names the address, port and engine key the
// prober expects.
bool productionClaimsHold(const ProbeTicketClaims& claims, const ProbeAuthorization& authorization)
{
    if (authorization.effectiveAudience() != ProbeProtocol::productionAudience) {
        return true;
    }
    // Each optional is tested before it is dereferenced, so a missing host, port or key refuses
    // the ticket. The last comparison can work on text because both keys are canonical by then.
    return claims.host && ProbeTicket::isDottedQuad(*claims.host) && claims.port && *claims.port >= 1 &&
           *claims.port <= 65535 && claims.engineKey && canonicalKeyBytes(*claims.engineKey) &&
           *claims.engineKey != authorization.publicKeyBase64;
}

}  // namespace

std::optional<ProbeAuthorization> ProbeTicket::authorization(const AdminConfig& config,
                                                             const CloudTicketKeySettings& cloudTicketKeys)
{
    if (!config.probeAuthorization) {
        return std::nullopt;
    }
    const ProbeAuthorization& authorization = *config.probeAuthorization;
    if (!isWellFormed(authorization) || !matchesServer(config, authorization)) {
        return std::nullopt;
    }
    const auto key = canonicalKeyBytes(authorization.publicKeyBase64);
    if (!key || !keyStandsApart(config, cloudTicketKeys, authorization, *key)) {
        return std::nullopt;
    }
    return authorization;
}

std::optional<ProbeTicketClaims> ProbeTicket::verify(std::string_view ticket, const ProbeAuthorization& authorization,
                                                     std::chrono::system_clock::time_point now)
{
    // Bounds the decoding and signature work that one ticket can cause.
    if (ticket.size() > maxTicketBytes) {
        return std::nullopt;
    }
    const auto parts = splitTicket(ticket);
    const auto key = base64Decode(authorization.publicKeyBase64);
    // The claims are parsed only after this passes, so the parser sees nothing but bytes the key
    // holder signed.
    if (!parts || !key || key->size() != keyBytes || !ed25519SignatureVerifies(*key, parts->claims, parts->signature)) {
        return std::nullopt;
    }
    auto claims = decodeProbeTicketClaims(parts->claims);
    if (!claims || !claimsFitAuthorization(*claims, authorization) || !claimsFitTime(*claims, now) ||
        !productionClaimsHold(*claims, authorization)) {
        return std::nullopt;
    }
    return claims;
}

bool ProbeTicket::isDottedQuad(std::string_view host)
{
    constexpr std::size_t maxBytes = 15;
    if (host.size() > maxBytes) {
        return false;
    }
    int pieces = 0;
    for (;;) {
        const std::size_t dot = host.find('.');
        const std::string_view piece = host.substr(0, dot);
        const bool digitsOnly =
            !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The digit and length tests come before stoi, which would throw on empty or non-digit
        // text. "0" passes, "01" and "256" do not, and a trailing dot leaves an empty piece that
        // fails.
        if (!digitsOnly || piece.size() > 3 || (piece.size() > 1 && piece.front() == '0') ||
            std::stoi(std::string(piece)) > 255) {
            return false;
        }
        ++pieces;
        if (dot == std::string_view::npos) {
            return pieces == 4;
        }
        host.remove_prefix(dot + 1);
    }
}

}  // namespace rudodivo
