/*
 * Splits a ticket at its dot, decodes both halves and accepts the claims only after a signature
 * check over the decoded claims bytes. The steps of verify run in a fixed order: key list, split,
 * signature, claims JSON, user and production, expiry. Each refusal there gives the same empty
 * result, without a reason. Nothing is kept between calls, and looksLikeATicket shares the
 * splitting but checks no signature.
 */
#include "accounts/cloud_ticket.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "accounts/ed25519_signature.h"
#include "base/base64.h"

namespace rudodivo {
namespace {

struct TicketParts {
    std::vector<uint8_t> claims;
    std::vector<uint8_t> signature;
};

// Splits at the first "." and decodes both parts; the claims part must not be
// empty and the signature part must not be empty.
std::optional<TicketParts> decodeParts(std::string_view ticket)
{
    const size_t dot = ticket.find('.');
    // In "abc." the dot is at 3 and the size is 4, so dot + 1 >= size refuses the empty signature
    // part. A further dot stays in the signature text.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= ticket.size())
        return std::nullopt;
    auto claims = CloudTicket::decodePart(ticket.substr(0, dot));
    if (!claims)
        return std::nullopt;
    auto signature = CloudTicket::decodePart(ticket.substr(dot + 1));
    if (!signature)
        return std::nullopt;
    return TicketParts{std::move(*claims), std::move(*signature)};
}

std::optional<int64_t> integerField(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // This test comes first because is_number_integer is also true for unsigned values. The parser
    // stores non-negative integers as unsigned, so 9223372036854775808 is refused here instead of
    // turning negative in the cast. Negative numbers take the branch below, and a float such as
    // 1.0 matches neither.
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (it->is_number_integer())
        return it->get<int64_t>();
    return std::nullopt;
}

std::optional<std::string> textField(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<CloudTicketClaims> CloudTicketClaims::decode(std::span<const uint8_t> json)
{
    const auto document = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    const auto v = integerField(document, "v");
    auto production = textField(document, "production");
    auto username = textField(document, "username");
    const auto issuedAt = integerField(document, "issuedAt");
    const auto expiresAt = integerField(document, "expiresAt");
    // issuedAt must be present even though verify does not read it. The version is only decoded
    // here, and verify compares it with supportedVersion.
    if (!v || !production || !username || !issuedAt || !expiresAt)
        return std::nullopt;
    return CloudTicketClaims{*v, std::move(*production), std::move(*username), *issuedAt, *expiresAt};
}

bool CloudTicket::looksLikeATicket(std::string_view secret)
{
    const auto parts = decodeParts(secret);
    // Only the shape counts: the claims bytes need not be JSON. A 64-byte signature takes 86
    // Base64 characters without padding, or 88 with it.
    return parts && parts->signature.size() == signatureBytes;
}

bool CloudTicket::hasValidVerificationKeys(std::span<const std::string> publicKeysBase64)
{
    if (publicKeysBase64.empty() || publicKeysBase64.size() > maxVerificationKeys)
        return false;
    for (size_t i = 0; i < publicKeysBase64.size(); ++i) {
        // Compares each entry with the earlier ones as text, before decoding it.
        for (size_t j = 0; j < i; ++j) {
            if (publicKeysBase64[i] == publicKeysBase64[j])
                return false;
        }
        const auto bytes = base64Decode(publicKeysBase64[i]);
        if (!bytes || bytes->size() != publicKeyBytes)
            return false;
    }
    return true;
}

std::optional<CloudTicketClaims> CloudTicket::verify(std::string_view ticket, std::string_view username,
                                                     std::string_view production,
                                                     std::chrono::system_clock::time_point now,
                                                     std::span<const std::string> publicKeysBase64)
{
    // One bad entry in the list refuses every ticket, even one signed by the other key.
    if (!hasValidVerificationKeys(publicKeysBase64))
        return std::nullopt;
    const auto parts = decodeParts(ticket);
    if (!parts)
        return std::nullopt;

    // One matching key is enough, so tickets from two signers can be accepted side by side.
    bool signedByKnownKey = false;
    for (const auto& keyText : publicKeysBase64) {
        const auto key = base64Decode(keyText);
        if (key && ed25519SignatureVerifies(*key, parts->claims, parts->signature)) {
            signedByKnownKey = true;
            break;
        }
    }
    if (!signedByKnownKey)
        return std::nullopt;

    // The JSON is parsed only now, so the parser sees nothing that a listed key has not signed.
    auto claims = CloudTicketClaims::decode(parts->claims);
    if (!claims)
        return std::nullopt;
    if (claims->v != supportedVersion || claims->username != username || claims->production != production) {
        return std::nullopt;
    }
    // Valid while now < expiresAt. With an integral expiry in milliseconds that
    // is the same as comparing the current time rounded down to milliseconds,
    // which cannot overflow for any expiry value.
    const auto nowMillis = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // With expiresAt 1000, a time of 999.9 ms rounds down to 999 and passes, while 1000 ms is
    // refused.
    if (!(nowMillis < claims->expiresAt))
        return std::nullopt;
    return claims;
}

std::optional<CloudTicketClaims> CloudTicket::verifyWithKey(std::string_view ticket, std::string_view username,
                                                            std::string_view production,
                                                            std::chrono::system_clock::time_point now,
                                                            const std::string& publicKeyBase64)
{
    return verify(ticket, username, production, now, std::span<const std::string>(&publicKeyBase64, 1));
}

std::optional<std::vector<uint8_t>> CloudTicket::decodePart(std::string_view text)
{
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Restores the padding that the URL-safe form may omit: 86 characters get two "=", and text
    // whose length is already a multiple of four gets none.
    while (standard.size() % 4 != 0)
        standard += '=';
    return base64Decode(standard);
}

}  // namespace rudodivo
