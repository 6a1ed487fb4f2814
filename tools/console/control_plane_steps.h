#pragma once

// The control-plane steps of rudodivo-console: GET /v1/ping with its
// signature checked, and the sealed POST /v1/bootstrap opened, over TCP to
// the media port's number. Each step prints one JSON line through `print`;
// secrets (the password, an administrator's crew credentials) are never
// printed.
//
// One thread; every request is one blocking TCP connection, each of its steps
// (connect, send, every read) ending at the step's timeout, after which the
// step fails with a line that says which part did not happen in time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "console_kit/control_plane_peer.h"

namespace rudodivo {

class ControlPlaneSteps {
public:
    using Print = std::function<void(const nlohmann::json&)>;

    // A request gets this long to be connected, sent and answered, unless
    // the command line says otherwise: far more than a loopback or a LAN
    // needs, short enough that a server still coming up is reported, not
    // waited for.
    static constexpr std::chrono::seconds defaultTimeout{5};

    // `host` is a numeric IPv4 or IPv6 address.
    ControlPlaneSteps(std::string host, uint16_t port, std::chrono::milliseconds timeout, Print print);

    // Pings and checks the control key's signature against `engineKey`
    // (Base64), or, without one, against the key the reply names (which
    // proves only that the reply is whole). True when it verified.
    bool ping(const std::optional<std::string>& engineKey);
    // Seals the credentials to the control key of a ping (made first when
    // none was), opens the sealed BootstrapPayload and reports its summary.
    bool bootstrap(const std::string& user, const std::string& password, const std::optional<std::string>& engineKey);

    // Opens GET /v1/presence as `user` and prints every event of the stream
    // for `seconds` (defined in presence_step.cpp). True when the stream
    // opened and every event opened.
    bool presence(const std::string& user, const std::string& password, double seconds,
                  const std::optional<std::string>& engineKey);

private:
    // The control key of the ping (made first when none was); none when the
    // ping failed.
    std::optional<std::vector<uint8_t>> pingedControlKey(const std::optional<std::string>& engineKey);
    // The server's answer to one request, or why there is none.
    struct Exchanged {
        std::optional<ControlAnswer> answer;
        // "no connection within 5 s", "connection refused", "no answer
        // within 5 s", ...; empty when an answer came.
        std::string failure;
    };
    Exchanged exchange(const std::string& request) const;
    // The deadline of a step that begins now.
    std::chrono::steady_clock::time_point deadline() const { return std::chrono::steady_clock::now() + timeout_; }
    // "within 5 s", for the failures.
    std::string withinTimeout() const;

    const std::string host_;
    const uint16_t port_;
    const std::chrono::milliseconds timeout_;
    const Print print_;
    std::optional<ControlPing> ping_;
};

}  // namespace rudodivo
