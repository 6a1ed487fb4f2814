/*
 * Opens and binds the socket in the constructor, on a port the system picks, so tests need no
 * fixed port number. The object owns the descriptor for its whole life, and sending and receiving
 * both use it.
 */
#pragma once

// A plain IPv4 UDP socket on 127.0.0.1 for the transport tests: sends to a
// port and reads what arrives, with a short receive time-out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rudodivo::testing {

class LoopbackSocket {
public:
    LoopbackSocket()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Asks for 4 MiB so that bursts can wait unread; the kernel may grant less.
        int size = 4 * 1024 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval timeout{};
        timeout.tv_usec = 200'000;
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The port stays 0 from the zeroed struct, which makes bind choose a free one; getsockname
        // then reads it back.
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~LoopbackSocket() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    std::string key() const { return "127.0.0.1:" + std::to_string(port_); }

    bool sendTo(uint16_t port, std::span<const uint8_t> datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(datagram.size());
    }
    bool sendText(uint16_t port, const std::string& text) const
    {
        return sendTo(port, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    // One datagram, or none after the time-out (about 0.2 s per try, up to
    // `tries` tries).
    std::optional<std::vector<uint8_t>> receive(int tries = 25) const
    {
        std::vector<uint8_t> buffer(65536);
        for (int i = 0; i < tries; ++i) {
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            // An empty datagram (0 bytes) counts as received. A time-out or another error returns
            // -1 and uses up one try, so the default of 25 tries waits about 5 s.
            if (got >= 0) {
                buffer.resize(static_cast<size_t>(got));
                return buffer;
            }
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace rudodivo::testing
