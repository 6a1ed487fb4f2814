#pragma once

// A stand-in control plane on 127.0.0.1 that answers every ping with a
// control key its own engine key signed, as the real one does, and accepts
// every other request without ever answering it (the connection stays open
// until the object goes): for tests of what a console does while its
// bootstrap or presence stream waits.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "control_messages/bootstrap_payload.h"
#include "control_messages/control_ping.h"
#include "control_messages/engine_identity.h"
#include "support/unresponsive_tcp_servers.h"

namespace rudodivo::testing {

class PingOnlyControlPlane {
public:
    PingOnlyControlPlane() : fd_(unresponsive_tcp_detail::listeningSocket(64))
    {
        server_ = std::thread([this] { serve(); });
    }
    ~PingOnlyControlPlane()
    {
        stop_ = true;
        server_.join();
        for (const int held : held_)
            ::close(held);
        ::close(fd_);
    }
    PingOnlyControlPlane(const PingOnlyControlPlane&) = delete;
    PingOnlyControlPlane& operator=(const PingOnlyControlPlane&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }
    // The engine key (Base64) that signs the pings' control keys.
    const std::string& engineKey() const { return identity_.publicKeyBase64(); }

private:
    // The public key of RFC 7748's first X25519 example: a control key any
    // console can seal to.
    static constexpr uint8_t controlKey[32] = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                               0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                               0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};

    void serve()
    {
        while (!stop_) {
            pollfd pending{fd_, POLLIN, 0};
            if (::poll(&pending, 1, 20) != 1)
                continue;
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0)
                continue;
            if (headOf(connection).starts_with("GET /v1/ping ")) {
                const std::string answer = pingAnswer();
                (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(connection);
            } else {
                held_.push_back(connection);
            }
        }
    }

    // The request's head, read until its blank line (or 1 s).
    std::string headOf(int connection) const
    {
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 1000) != 1)
                break;
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            head.append(chunk, static_cast<size_t>(n));
        }
        return head;
    }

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

    const EngineIdentity identity_;
    const int fd_;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;  // (the server thread's until it ends)
    std::thread server_;
};

}  // namespace rudodivo::testing
