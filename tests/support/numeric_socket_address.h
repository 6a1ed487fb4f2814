#pragma once

// The socket address of a numeric IPv4 or IPv6 host and a port, as accept()
// would give it for a peer there.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace rudodivo::testing {

// None when `host` is no numeric address.
inline std::optional<sockaddr_storage> numericSocketAddress(const std::string& host, uint16_t port)
{
    sockaddr_storage address{};
    sockaddr_in in4{};
    sockaddr_in6 in6{};
    if (::inet_pton(AF_INET, host.c_str(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        std::memcpy(&address, &in4, sizeof in4);
        return address;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        std::memcpy(&address, &in6, sizeof in6);
        return address;
    }
    return std::nullopt;
}

}  // namespace rudodivo::testing
