#pragma once

// A port number free for both halves of an engine: the media server's UDP
// socket and the control plane's TCP listener share one number, so a number
// only free for UDP may still be held by another test's TCP socket.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace rudodivo::testing {

namespace free_engine_port_detail {

// A socket of `type` bound to the wildcard address at `port` (0: any);
// -1 when the bind failed.
inline int boundWildcardSocket(int type, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::uint16_t boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

}  // namespace free_engine_port_detail

// A number that was free for UDP and TCP on every address a moment ago.
inline std::uint16_t freeEnginePort()
{
    namespace detail = free_engine_port_detail;
    // Enough tries that a busy machine's ephemeral ports never exhaust them.
    constexpr int tries = 64;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const int udp = detail::boundWildcardSocket(SOCK_DGRAM, 0);
        if (udp < 0)
            continue;
        const std::uint16_t port = detail::boundPort(udp);
        const int tcp = port == 0 ? -1 : detail::boundWildcardSocket(SOCK_STREAM, port);
        ::close(udp);
        if (tcp >= 0) {
            ::close(tcp);
            return port;
        }
    }
    throw std::runtime_error("no port free for both UDP and TCP");
}

}  // namespace rudodivo::testing
