/*
 * Builds the control-plane requests of a console as text and reads the answers, leaving the
 * transport to the caller. A ping comes first: acceptPing() checks its signature, and
 * controlKeyBytes() yields the key that the sealed requests are built to. A SealedControlRequest
 * seals its body once, on construction, and keeps the session and path, because opening the reply
 * needs both. ControlAnswer::parse() splits an HTTP answer so that its text can be passed to
 * acceptPing() or the open functions.
 */
#include "console_kit/control_plane_peer.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "base/base64.h"
#include "base/decoding_error.h"
#include "control_messages/engine_identity.h"
#include "crypto/crypto_error.h"

namespace rudodivo {

namespace {

constexpr std::size_t controlKeyLength = 32;

std::span<const uint8_t> planeBytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Folds ASCII letters only, independent of the locale, so that parse() can look up
// "content-length" however the server spelled it.
std::string lowerCased(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<ControlAnswer> ControlAnswer::parse(std::string_view bytes)
{
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    constexpr std::string_view version = "HTTP/1.1 ";
    if (headEnd == std::string_view::npos || !bytes.starts_with(version)) {
        return std::nullopt;
    }
    ControlAnswer answer;
    const std::string_view statusText = bytes.substr(version.size(), 3);
    if (std::from_chars(statusText.data(), statusText.data() + statusText.size(), answer.status).ec != std::errc()) {
        return std::nullopt;
    }
    std::string_view head = bytes.substr(0, headEnd);
    // Drops the status line. The head was cut before the blank line, so an answer without headers
    // has no line break left here and is dropped whole.
    head.remove_prefix(
        std::min(head.size(), head.find("\r\n") == std::string_view::npos ? head.size() : head.find("\r\n") + 2));
    while (!head.empty()) {
        // The last header line has no line break after it: find() then gives npos, which min()
        // turns into the rest of the head. The min() below likewise keeps the step of end + 2 from
        // passing the end.
        const std::size_t end = std::min(head.find("\r\n"), head.size());
        const std::string_view line = head.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            // A repeated header keeps its last value; a line without a colon is skipped.
            answer.headers[lowerCased(line.substr(0, colon))] = std::string(trimmed(line.substr(colon + 1)));
        }
        head.remove_prefix(std::min(head.size(), end + 2));
    }
    std::string_view body = bytes.substr(headEnd + 4);
    if (const auto length = answer.headers.find("content-length"); length != answer.headers.end()) {
        // The count stays 0 when the value does not start with a number or overflows, which leaves
        // the body empty. A count beyond the bytes at hand takes what is there, so a body cut
        // short is not reported.
        std::size_t count = 0;
        std::from_chars(length->second.data(), length->second.data() + length->second.size(), count);
        body = body.substr(0, count);
    }
    answer.body = std::string(body);
    return answer;
}

std::string ControlPlanePeer::pingRequest(std::string_view host)
{
    return "GET /v1/ping HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

std::optional<ControlPing> ControlPlanePeer::acceptPing(std::string_view json, std::string_view trustedEngineKeyBase64)
{
    ControlPing ping;
    try {
        ping = decodeControlPing(json);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    const auto key = controlKeyBytes(ping);
    const auto signature = base64Decode(ping.controlSignature);
    // The signature is checked over the key together with the protocol version and server name, so
    // changing any of the three in the reply makes the ping fail. The key test must come first,
    // since *key is read in the call.
    if (!key || !signature ||
        !EngineIdentity::verifyControlKey(std::span<const uint8_t>(*signature), *key, ping.protocolVersion,
                                          ping.serverName, trustedEngineKeyBase64)) {
        return std::nullopt;
    }
    return ping;
}

std::optional<std::vector<uint8_t>> ControlPlanePeer::controlKeyBytes(const ControlPing& ping)
{
    auto key = base64Decode(ping.controlKey);
    if (!key || key->size() != controlKeyLength) {
        return std::nullopt;
    }
    return key;
}

SealedControlRequest::SealedControlRequest(std::span<const uint8_t> controlKey, std::string path,
                                           std::span<const uint8_t> body)
    : SealedControlRequest(controlKey, std::move(path), body, Carrier::body)
{
}

// The members are initialized in the order they are declared, and sealed_ must stay last: sealing
// uses session_ and the path_ already moved into place. The same path bytes go into open(), so
// path_ must not change afterwards.
SealedControlRequest::SealedControlRequest(std::span<const uint8_t> controlKey, std::string path,
                                           std::span<const uint8_t> body, Carrier carrier)
    : session_(controlKey), path_(std::move(path)), carrier_(carrier), sealed_(session_.seal(body, planeBytesOf(path_)))
{
}

SealedControlRequest SealedControlRequest::bootstrap(std::span<const uint8_t> controlKey,
                                                     const BootstrapRequestBody& body)
{
    // planeBytesOf() only views the encoded text, which lives until the end of this statement;
    // that is enough because the constructor seals it before returning.
    return SealedControlRequest(controlKey, "/v1/bootstrap", planeBytesOf(encodeBootstrapRequestBody(body)));
}

SealedControlRequest SealedControlRequest::probe(std::span<const uint8_t> controlKey, const ProbeRequestBody& body)
{
    return SealedControlRequest(controlKey, "/v1/probe", planeBytesOf(encodeProbeRequestBody(body)));
}

SealedControlRequest SealedControlRequest::presence(std::span<const uint8_t> controlKey,
                                                    const PresenceCredentials& credentials)
{
    return SealedControlRequest(controlKey, "/v1/presence", planeBytesOf(encodePresenceCredentials(credentials)),
                                Carrier::authorization);
}

std::string SealedControlRequest::clientKeyBase64() const
{
    return base64Encode(session_.publicKey());
}

std::string SealedControlRequest::httpRequest(std::string_view host) const
{
    std::string head = (carrier_ == Carrier::body ? "POST " : "GET ") + path_ +
                       " HTTP/1.1\r\nHost: " + std::string(host) + "\r\nx-client-pk: " + clientKeyBase64() + "\r\n";
    // The sealed bytes travel in a header here, so they need Base64, and the request ends with the
    // blank line, without a body or Content-Length.
    if (carrier_ == Carrier::authorization) {
        return head + "x-auth: " + base64Encode(sealed_) + "\r\n\r\n";
    }
    head += "Content-Length: " + std::to_string(sealed_.size()) + "\r\n\r\n";
    // Built from iterators rather than a C string, since sealed bytes may contain zeros.
    return head + std::string(sealed_.begin(), sealed_.end());
}

// Not const because opening goes through the session, which takes the replies in order. Text that
// is not Base64 returns before the session is touched.
std::optional<SealedControlRequest::Bytes> SealedControlRequest::openReply(std::string_view base64Text)
{
    const auto sealed = base64Decode(base64Text);
    if (!sealed) {
        return std::nullopt;
    }
    try {
        return session_.open(*sealed, planeBytesOf(path_));
    } catch (const CryptoError&) {
        return std::nullopt;
    }
}

std::optional<BootstrapPayload> SealedControlRequest::openBootstrapReply(std::string_view base64Text)
{
    const auto plaintext = openReply(base64Text);
    if (!plaintext) {
        return std::nullopt;
    }
    try {
        return decodeBootstrapPayload(
            std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<ProbeTicketClaims> SealedControlRequest::openProbeReply(std::string_view base64Text)
{
    const auto plaintext = openReply(base64Text);
    // This decoder reports bad claims through an empty optional, so no DecodingError is caught
    // here as it is for the bootstrap payload.
    return plaintext ? decodeProbeTicketClaims(*plaintext) : std::nullopt;
}

}  // namespace rudodivo
