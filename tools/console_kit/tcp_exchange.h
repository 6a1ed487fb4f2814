#pragma once

// One request over a fresh TCP connection, as a console sends its control
// plane requests: connect (from a source address of the caller's when one is
// given), write the request whole, then read until the server closes the
// connection.
//
// Blocking, for one thread at a time; every step ends at `deadline`, however
// the server behaves (tcp_stream.h).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console_kit/socket_address.h"

namespace rudodivo {

// How an exchange ended, and the bytes the server sent before it ended.
struct TcpExchangeEnd {
    enum class Step {
        closed,        // the server closed after its answer (or without one)
        reset,         // the server reset the connection; `bytes` came before
        noSocket,      // no socket, or the source could not be bound
        refused,       // nothing listens: the connect was refused at once
        notConnected,  // the connect did not finish in time (or failed otherwise)
        notSent,       // the request could not be written whole in time
        timedOut,      // the deadline came while reading (even with bytes still
                       // arriving); `bytes` came before
    } step = Step::closed;
    std::string bytes;

    // A short text of `step` for a report: "closed", "reset", ...
    std::string_view stepName() const;
};

TcpExchangeEnd tcpExchangeEnd(const SocketAddress& server, const std::optional<SocketAddress>& source,
                              std::string_view request, std::chrono::steady_clock::time_point deadline);

// The bytes the server sent before it closed (or reset) the connection; none
// when the connection failed, the source could not be bound, or the deadline
// came first.
std::optional<std::string> tcpExchange(const SocketAddress& server, const std::optional<SocketAddress>& source,
                                       std::string_view request, std::chrono::steady_clock::time_point deadline);

}  // namespace rudodivo
