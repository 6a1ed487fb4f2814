#pragma once

// One console's side of the control plane, for tests, fuzz targets and the
// developer consoles: the ping request and the check of its signed control
// key, sealed bootstrap, probe and presence requests built to a control key,
// the HTTP answer read back, and the opening of the sealed replies. It does
// no input or output: requests and answers go in and out as bytes.
//
// A plain value for one thread at a time. A SealedControlRequest holds the
// fresh X25519 key its body was sealed with, so it opens exactly the reply
// of its own request; its bytes may be sent again (the server then refuses
// the spent key).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control_messages/bootstrap_payload.h"
#include "control_messages/control_ping.h"
#include "control_messages/control_request_body.h"
#include "control_messages/control_seal.h"
#include "control_messages/probe_ticket_claims.h"

namespace rudodivo {

// One HTTP/1.1 answer of the control plane, read whole.
struct ControlAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;

    // The answer at the start of `bytes` (status line, headers, and the body
    // up to "Content-Length" or the end); nothing when the head is not
    // complete or not HTTP/1.1.
    static std::optional<ControlAnswer> parse(std::string_view bytes);
};

struct ControlPlanePeer {
    ControlPlanePeer() = delete;

    // "GET /v1/ping" with a Host header and nothing else.
    static std::string pingRequest(std::string_view host = "127.0.0.1");

    // The ping reply when its JSON reads and its control-key signature
    // verifies under `trustedEngineKeyBase64` (the engine key the console
    // trusts, not the one the reply names); nothing otherwise.
    static std::optional<ControlPing> acceptPing(std::string_view json, std::string_view trustedEngineKeyBase64);

    // The 32 raw bytes of the ping's control key, or nothing.
    static std::optional<std::vector<uint8_t>> controlKeyBytes(const ControlPing& ping);
};

class SealedControlRequest {
public:
    using Bytes = std::vector<uint8_t>;

    // `body` sealed to `controlKey` (32 bytes) for `path`, sent as the POST
    // body. Throws CryptoError for a control key that is not usable.
    SealedControlRequest(std::span<const uint8_t> controlKey, std::string path, std::span<const uint8_t> body);

    static SealedControlRequest bootstrap(std::span<const uint8_t> controlKey, const BootstrapRequestBody& body);
    static SealedControlRequest probe(std::span<const uint8_t> controlKey, const ProbeRequestBody& body);
    // GET /v1/presence with the sealed credentials as Base64 in "x-auth".
    static SealedControlRequest presence(std::span<const uint8_t> controlKey, const PresenceCredentials& credentials);

    // The whole request: head with Host, "x-client-pk" and (for a POST)
    // "Content-Length", then the sealed body.
    std::string httpRequest(std::string_view host = "127.0.0.1") const;

    const Bytes& sealedBody() const { return sealed_; }
    std::string clientKeyBase64() const;

    // Opens the server's Base64 reply text (the next reply frame of this
    // request's session); nothing when it is not Base64 or does not open.
    std::optional<Bytes> openReply(std::string_view base64Text);
    std::optional<BootstrapPayload> openBootstrapReply(std::string_view base64Text);
    std::optional<ProbeTicketClaims> openProbeReply(std::string_view base64Text);

private:
    enum class Carrier {
        body,           // POST, sealed bytes as the body
        authorization,  // GET, Base64 of the sealed bytes in "x-auth"
    };

    SealedControlRequest(std::span<const uint8_t> controlKey, std::string path, std::span<const uint8_t> body,
                         Carrier carrier);

    ControlSeal::ClientSession session_;
    std::string path_;
    Carrier carrier_;
    Bytes sealed_;
};

}  // namespace rudodivo
