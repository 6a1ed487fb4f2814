#pragma once

// The socket address of a numeric IPv4 or IPv6 host and a port, as accept()
// would give it for a peer there; an IPv6 host may name its interface
// ("fe80::1%lo", "fe80::1%2").

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace rudodivo::testing {

// None when `host` is no numeric address or names no interface.
inline std::optional<sockaddr_storage> numericSocketAddress(std::string host, uint16_t port)
{
    sockaddr_storage address{};
    uint32_t scope = 0;
    if (const std::size_t percent = host.find('%'); percent != std::string::npos) {
        const std::string name = host.substr(percent + 1);
        scope = ::if_nametoindex(name.c_str());
        if (scope == 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            scope = static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
        }
        if (scope == 0) {
            return std::nullopt;
        }
        host.resize(percent);
    }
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
        in6.sin6_scope_id = scope;
        std::memcpy(&address, &in6, sizeof in6);
        return address;
    }
    return std::nullopt;
}

}  // namespace rudodivo::testing
