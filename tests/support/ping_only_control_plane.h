#pragma once

// A stand-in control plane on 127.0.0.1 that answers every ping with a
// control key its own engine key signed, as the real one does, and accepts
// every other request without ever answering it whole (it sends the start
// of an answer it was made with, if any, and the connection stays open until
// the object goes): for tests of what a console does while its bootstrap or
// presence stream waits.

#include <cstdint>
#include <string>

#include "base/base64.h"
#include "control_messages/bootstrap_payload.h"
#include "control_messages/control_ping.h"
#include "control_messages/engine_identity.h"
#include "support/unresponsive_tcp_servers.h"

namespace rudodivo::testing {

class PingOnlyControlPlane {
public:
    explicit PingOnlyControlPlane(std::string heldAnswerStart = {})
        : server_([this, held = std::move(heldAnswerStart)](const std::string& head) {
              if (head.starts_with("GET /v1/ping "))
                  return ScriptedTcpServer::Reply{pingAnswer(), true};
              return ScriptedTcpServer::Reply{held, false};
          })
    {
    }

    std::uint16_t port() const { return server_.port(); }
    // The engine key (Base64) that signs the pings' control keys.
    const std::string& engineKey() const { return identity_.publicKeyBase64(); }

private:
    // The public key of RFC 7748's first X25519 example: a control key any
    // console can seal to.
    static constexpr uint8_t controlKey[32] = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                               0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                               0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};

    std::string pingAnswer() const
    {
        const auto signature =
            identity_.signControlKey(controlKey, BootstrapPayload::currentProtocolVersion, serverName);
        const std::string body =
            encodeControlPing({BootstrapPayload::currentProtocolVersion, serverName, base64Encode(controlKey),
                               identity_.publicKeyBase64(), signature ? base64Encode(*signature) : ""});
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    static constexpr const char* serverName = "Ping only";

    // Before the server: its thread signs with it.
    const EngineIdentity identity_;
    ScriptedTcpServer server_;
};

}  // namespace rudodivo::testing
