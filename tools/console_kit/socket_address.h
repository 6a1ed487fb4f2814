#pragma once

// The socket address of a numeric IPv4 or IPv6 address and a port, for the
// developer consoles' sockets.

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace rudodivo {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
};

// Throws std::invalid_argument for text that is not a numeric address.
SocketAddress numericSocketAddress(const std::string& host, uint16_t port);

struct HostAndPort {
    std::string host;
    uint16_t port = 0;
};

// "HOST:PORT" or "[IPV6]:PORT", the port from 1 to 65535; throws
// std::invalid_argument with a readable text.
HostAndPort parseHostAndPort(const std::string& text);

}  // namespace rudodivo
