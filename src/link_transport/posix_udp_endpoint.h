#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rudodivo::link {

// A resolved peer address for the transport's dual-stack socket: always an
// IPv6 socket address, IPv4 peers in IPv4-mapped form. Immutable value.
struct PosixUDPEndpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;

    // getaddrinfo with AI_V4MAPPED | AI_ALL (and AI_NUMERICHOST when
    // numericOnly), family AF_INET6, UDP; the first result. None when
    // resolution fails or yields no address. numericOnly never blocks;
    // without it a name lookup may.
    static std::optional<PosixUDPEndpoint> resolve(std::string_view host, uint16_t port, bool numericOnly);
};

// Binds `fd` (an AF_INET6 socket) to host and port: no or an empty host
// binds the IPv6 wildcard, an IPv6 literal binds as is, an IPv4 literal
// binds its IPv4-mapped address. False without binding for any other text,
// and when bind fails (errno tells why).
bool bindPOSIXAudioSocket(int fd, std::optional<std::string_view> host, uint16_t port);

// The numeric host and port of a received address (getnameinfo with
// NI_NUMERICHOST | NI_NUMERICSERV), host unnormalised; none when it cannot
// be converted.
struct NumericEndpointInfo {
    std::string_view host() const { return {hostText, hostLength}; }
    char hostText[1025] = {};
    size_t hostLength = 0;
    uint16_t port = 0;
};
std::optional<NumericEndpointInfo> endpointInfo(const sockaddr_storage& storage, socklen_t length);

}  // namespace rudodivo::link
