#pragma once

// A blocking TCP client for tests of the control plane: connects to a
// numeric address and port, writes bytes, and reads what the server answers
// until it closes the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "support/numeric_socket_address.h"

namespace rudodivo::testing {

class TcpTestClient {
public:
    // What reading to the end gave: the bytes, and how the stream ended.
    struct Answer {
        std::string bytes;
        bool closed = false;  // the server closed (end of stream or reset)
        int error = 0;        // errno of a reset, 0 for a clean end
    };

    TcpTestClient() = default;
    TcpTestClient(const TcpTestClient&) = delete;
    TcpTestClient& operator=(const TcpTestClient&) = delete;
    TcpTestClient(TcpTestClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~TcpTestClient() { close(); }

    // Connects to `host` (IPv4 or IPv6 text) and `port`, from the local
    // address `source` when given (e.g. "127.0.0.2" to act as another
    // host); 0 on success, otherwise the errno value of the failure.
    int connect(const std::string& host, uint16_t port, const std::string& source = {})
    {
        close();
        const std::optional<sockaddr_storage> numeric = numericSocketAddress(host, port);
        if (!numeric) {
            return EINVAL;
        }
        const sockaddr_storage address = *numeric;
        const socklen_t length = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return errno;
        }
        const int on = 1;
        (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (receiveBufferBytes_ > 0) {
            (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes_, sizeof receiveBufferBytes_);
        }
        if (!source.empty() && bindSource(source) != 0) {
            const int error = errno;
            close();
            return error;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            const int error = errno;
            close();
            return error;
        }
        return 0;
    }

    bool write(const std::string& bytes)
    {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Whether the server has sent something or closed within `patience`.
    bool readable(std::chrono::milliseconds patience)
    {
        pollfd watched{fd_, POLLIN, 0};
        return ::poll(&watched, 1, static_cast<int>(patience.count())) > 0;
    }

    // Reads until the server closes or `patience` passes without a byte.
    Answer readToEnd(std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        Answer answer;
        char buffer[65536];
        for (;;) {
            if (!readable(patience)) {
                return answer;
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                answer.bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            answer.closed = true;
            answer.error = n < 0 ? errno : 0;
            return answer;
        }
    }

    // Reads at most `count` bytes that are already there or arrive within
    // `patience`.
    std::string readSome(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        std::string bytes(count, '\0');
        if (!readable(patience)) {
            return {};
        }
        const ssize_t n = ::recv(fd_, bytes.data(), count, 0);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }

    // Closes with a reset instead of an orderly end (SO_LINGER of zero).
    void abort()
    {
        if (fd_ < 0) {
            return;
        }
        const linger reset{1, 0};
        (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close();
    }

    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int descriptor() const { return fd_; }

    // A small receive buffer for the next connect() (the system's minimum
    // applies): the server can then send only a little ahead of the reads.
    void limitReceiveBuffer(int bytes) { receiveBufferBytes_ = bytes; }

private:
    // Binds the socket to the IPv4 `source` address, any port.
    int bindSource(const std::string& source)
    {
        const std::optional<sockaddr_storage> local = numericSocketAddress(source, 0);
        if (!local) {
            errno = EINVAL;
            return -1;
        }
        const socklen_t length = local->ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        return ::bind(fd_, reinterpret_cast<const sockaddr*>(&*local), length);
    }

    int fd_ = -1;
    int receiveBufferBytes_ = 0;
};

}  // namespace rudodivo::testing
