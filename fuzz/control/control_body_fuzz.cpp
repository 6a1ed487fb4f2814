// Opened control-request bodies from unknown consoles: the first byte picks
// the route ("p": POST /v1/probe, anything else: POST /v1/bootstrap), the rest is the
// plaintext a sealed body opened to. Decoding never crashes; a decoded body
// codes back to itself; the bootstrap builder admits only the one account's
// own password; a probe ticket never verifies against a key that signed
// nothing.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "config/text_rules.h"
#include "control/control_plane.h"
#include "control/probe_ticket.h"
#include "control_messages/control_request_body.h"

namespace {

using namespace rudodivo;

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

const AdminConfig& studio()
{
    static const AdminConfig config = [] {
        AdminConfig c = AdminConfig::factoryDefault();
        UserAccount ana;
        ana.username = "ana";
        ana.password = "pw";
        ana.enabled = true;
        ana.isAdmin = true;
        c.users = {ana};
        return c;
    }();
    return config;
}

void bootstrapBody(std::span<const uint8_t> plaintext)
{
    const auto body = decodeBootstrapRequestBody(plaintext);
    if (!body) {
        return;
    }
    if (decodeBootstrapRequestBody(bytesOf(encodeBootstrapRequestBody(*body))) != body) {
        std::abort();
    }
    // Only the known account is tried: refusals of unknown users spend a full
    // password derivation, which would slow fuzzing to a crawl.
    if (!text::canonicallyEqual(body->username, "ana")) {
        return;
    }
    BootstrapRequest request;
    request.username = body->username;
    request.secret = body->secret;
    request.protocolVersion = body->protocolVersion.value_or(3);
    const BootstrapResult result = ControlPlane::bootstrap(studio(), request);
    if (std::holds_alternative<BootstrapPayload>(result) && (body->secret != "pw" || request.protocolVersion != 3)) {
        std::abort();
    }
}

void probeBody(std::span<const uint8_t> plaintext)
{
    const auto body = decodeProbeRequestBody(plaintext);
    if (!body) {
        return;
    }
    if (decodeProbeRequestBody(bytesOf(encodeProbeRequestBody(*body))) != body) {
        std::abort();
    }
    // A key of 32 zero bytes: no signature verifies under it.
    ProbeAuthorization authorization{
        1, "room", "box", 1, 0, "delivery", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", std::nullopt};
    if (ProbeTicket::verify(body->ticket, authorization, std::chrono::system_clock::time_point{})) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::span<const uint8_t> plaintext(data + 1, size - 1);
    if (data[0] == 'p') {
        probeBody(plaintext);
    } else {
        bootstrapBody(plaintext);
    }
    return 0;
}
