#pragma once

// A port number free for both halves of an engine: the media server's UDP
// socket and the control plane's TCP listener share one number, so a number
// only free for UDP may still be held by another test's TCP socket.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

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

// Holds both halves of an engine's port number, so that a start on it fails
// and no other socket on the machine takes the number meanwhile. A number held
// for UDP alone may be taken for TCP by another test's connection (both draw
// from the ephemeral range); the start would then fail on the wrong half, or
// still fail once the UDP half is let go.
class HeldEnginePort {
public:
    HeldEnginePort()
    {
        namespace detail = free_engine_port_detail;
        // Enough tries that a busy machine's ephemeral ports never exhaust them.
        constexpr int tries = 64;
        for (int attempt = 0; attempt < tries && port_ == 0; ++attempt) {
            udp_ = detail::boundWildcardSocket(SOCK_DGRAM, 0);
            const std::uint16_t port = udp_ < 0 ? 0 : detail::boundPort(udp_);
            tcp_ = port == 0 ? -1 : detail::boundWildcardSocket(SOCK_STREAM, port);
            if (tcp_ >= 0)
                port_ = port;
            else
                releaseUdp();
        }
        if (port_ == 0)
            throw std::runtime_error("no port free for both UDP and TCP");
    }
    ~HeldEnginePort() { release(); }
    HeldEnginePort(const HeldEnginePort&) = delete;
    HeldEnginePort& operator=(const HeldEnginePort&) = delete;

    std::uint16_t port() const { return port_; }

    // With the UDP half let go a start fails on TCP; with both, it succeeds.
    void releaseUdp() { closeSocket(udp_); }
    void releaseTcp() { closeSocket(tcp_); }
    void release()
    {
        releaseUdp();
        releaseTcp();
    }

private:
    static void closeSocket(int& fd)
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }

    int udp_ = -1;
    int tcp_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace rudodivo::testing
