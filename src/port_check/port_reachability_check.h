#pragma once

// Asks the outside port-check service whether the engine's port can be
// reached from the internet over TCP and over UDP (the media server answers
// the service's datagrams, the control plane its connections), and turns the
// answer into one sentence for the administrator.
//
// Request: POST <service>/test?port=<port>&protocol=tcp,udp, no body.
// Reply: {"ok":bool,"tcp":{"ok":bool},"udp":{"ok":bool}}, other keys ignored.
//
// No state between runs: each run makes its own connection and drops it.
// Nothing is retried or logged here; the caller reports.
//
// Threads: run() blocks the calling thread for up to the total time-out
// (15 s in the product), so the caller runs it on a worker thread, never on
// the interface's; it touches no shared state. Cancel it from any thread
// with its PortCheckCancellation. decode() and Result::message() are pure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "port_check/port_check_cancellation.h"
#include "port_check/port_check_error.h"
#include "port_check/port_check_settings.h"

namespace rudodivo {

struct PortReachabilityCheck {
    PortReachabilityCheck() = delete;

    // The service's answer is a few dozen bytes; a longer one is refused.
    static constexpr std::size_t maxBodyBytes = 65'536;

    struct Result {
        bool tcp = false;  // the service reached the port over TCP
        bool udp = false;  // ... and over UDP

        // "Port <port>: ..." with the sentence for the outcome.
        std::string message(uint16_t port) const;

        friend bool operator==(const Result&, const Result&) = default;
    };
    using Outcome = std::variant<Result, PortCheckError>;

    // The service URL for `port`: the base URL with path "/test" and the
    // query "port=<port>&protocol=tcp,udp"; badURL when the base URL does
    // not parse or its scheme is not https (nor http where allowed).
    static std::variant<std::string, PortCheckError> requestURL(uint16_t port, const PortCheckSettings& settings);

    // Checks an HTTP reply (status code and body) and reads the result, in
    // this order: a status outside 200...299 is badServerResponse, a body
    // over maxBodyBytes dataLengthExceedsMaximum, a body that is not the
    // expected JSON invalidJSON, "tcp" or "udp" missing or "ok" not their
    // logical and incompleteResponse.
    static Outcome decode(long status, std::string_view body);

    // Sends the request and decodes the reply; a transport failure, a time-out
    // or a cancellation is its own error.
    static Outcome run(uint16_t port, const PortCheckSettings& settings = {},
                       PortCheckCancellation* cancellation = nullptr);
};

}  // namespace rudodivo
