#pragma once

// One request over a fresh TCP connection, as a console sends its control
// plane requests: connect (from a source address of the caller's when one is
// given), write the request whole, then read until the server closes the
// connection.
//
// Blocking, for one thread at a time; every step ends at `deadline`.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console_kit/socket_address.h"

namespace rudodivo {

// The bytes the server sent before it closed; none when the connection
// failed, the source could not be bound, or the deadline came first.
std::optional<std::string> tcpExchange(const SocketAddress& server, const std::optional<SocketAddress>& source,
                                       std::string_view request, std::chrono::steady_clock::time_point deadline);

}  // namespace rudodivo
