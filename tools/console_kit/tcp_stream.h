#pragma once

// One TCP connection of a developer console with every step bounded by a
// deadline: the connect (from a source address of the caller's when one is
// given), the writing of a request whole, and each read. The socket is
// non-blocking, so no step waits past the deadline it is given, whatever
// the server does (accepts and never answers, never accepts, or sends
// without end).
//
// One thread at a time; the object owns its socket and closes it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console_kit/socket_address.h"

namespace rudodivo {

class TcpStream {
public:
    using Clock = std::chrono::steady_clock;

    enum class ConnectFailure {
        noSocket,      // no socket, or the source could not be bound
        refused,       // the server's host refused the connection (nothing listens)
        notConnected,  // no connection by the deadline, or it failed otherwise
    };
    enum class Received {
        data,     // bytes were appended
        nothing,  // the deadline came first
        closed,   // the server closed the connection
        reset,    // the server reset the connection
    };

    TcpStream() = default;
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects by `deadline`; nothing when connected.
    std::optional<ConnectFailure> connect(const SocketAddress& server, const std::optional<SocketAddress>& source,
                                          Clock::time_point deadline);
    // Writes `bytes` whole by `deadline`; false when it could not.
    bool sendAll(std::string_view bytes, Clock::time_point deadline);
    // Appends to `into` what the next read gives by `deadline`.
    Received receive(std::string& into, Clock::time_point deadline);

private:
    int fd_ = -1;
};

}  // namespace rudodivo
