#pragma once

// TCP servers on 127.0.0.1 that misbehave towards a client, for tests that a
// client's every step ends by its deadline:
// - MuteTcpServer: its connections are accepted (by the kernel, into the
//   listening socket's queue) and never answered or closed;
// - FullTcpServer: its accept queue is full, so a new connection's SYN is
//   dropped and the connect never completes;
// - EndlessTcpServer: accepts one connection and sends bytes without pause
//   for 10 s (so a client that reads until the server closes would take
//   that long), then closes it;
// - ClosingTcpServer: accepts every connection and closes it at once, as a
//   server at its cap does;
// - ScriptedTcpServer: accepts every connection, reads its request's head
//   and sends what its script gives for it, then closes the connection or
//   holds it open (an answer stalled part way);
// - ClosedTcpPort: a port nothing listens on, so a connect is refused.
// Each listens on a port of the system's choosing and closes its sockets
// with the object.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rudodivo::testing {

namespace unresponsive_tcp_detail {

inline sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening socket on 127.0.0.1 with `backlog`; throws when it cannot.
inline int listeningSocket(int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    return fd;
}

inline std::uint16_t portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A client connection to `port` that completed within `patienceMs`; -1 when
// it did not.
inline int connectedClient(std::uint16_t port, int patienceMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in address = loopback(port);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&writable, 1, patienceMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
        error == 0)
        return fd;
    ::close(fd);
    return -1;
}

}  // namespace unresponsive_tcp_detail

class MuteTcpServer {
public:
    MuteTcpServer() : fd_(unresponsive_tcp_detail::listeningSocket(64)) {}
    ~MuteTcpServer() { ::close(fd_); }
    MuteTcpServer(const MuteTcpServer&) = delete;
    MuteTcpServer& operator=(const MuteTcpServer&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }

private:
    int fd_;
};

class FullTcpServer {
public:
    // Fills the queue of a listener with the smallest backlog with
    // connections nobody accepts, until one does not complete.
    FullTcpServer() : fd_(unresponsive_tcp_detail::listeningSocket(0))
    {
        constexpr int mostFillers = 16;
        constexpr int fillerPatienceMs = 200;
        for (int i = 0; i < mostFillers; ++i) {
            const int filler = unresponsive_tcp_detail::connectedClient(port(), fillerPatienceMs);
            if (filler < 0)
                return;
            fillers_.push_back(filler);
        }
        throw std::runtime_error("the listener's queue did not fill");
    }
    ~FullTcpServer()
    {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(fd_);
    }
    FullTcpServer(const FullTcpServer&) = delete;
    FullTcpServer& operator=(const FullTcpServer&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }

private:
    int fd_;
    std::vector<int> fillers_;
};

class EndlessTcpServer {
public:
    EndlessTcpServer() : fd_(unresponsive_tcp_detail::listeningSocket(8))
    {
        sender_ = std::thread([this] { serve(); });
    }
    ~EndlessTcpServer()
    {
        stop_ = true;
        sender_.join();
        ::close(fd_);
    }
    EndlessTcpServer(const EndlessTcpServer&) = delete;
    EndlessTcpServer& operator=(const EndlessTcpServer&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }

private:
    void serve()
    {
        pollfd pending{fd_, POLLIN, 0};
        while (!stop_ && ::poll(&pending, 1, 50) <= 0) {
        }
        if (stop_)
            return;
        const int connection = ::accept(fd_, nullptr, nullptr);
        const std::string bytes(65536, 'x');
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop_ && connection >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd writable{connection, POLLOUT, 0};
            if (::poll(&writable, 1, 50) == 1 && ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        if (connection >= 0)
            ::close(connection);
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

class ClosingTcpServer {
public:
    ClosingTcpServer() : fd_(unresponsive_tcp_detail::listeningSocket(64))
    {
        closer_ = std::thread([this] {
            while (!stop_) {
                pollfd pending{fd_, POLLIN, 0};
                if (::poll(&pending, 1, 20) == 1)
                    ::close(::accept(fd_, nullptr, nullptr));
            }
        });
    }
    ~ClosingTcpServer()
    {
        stop_ = true;
        closer_.join();
        ::close(fd_);
    }
    ClosingTcpServer(const ClosingTcpServer&) = delete;
    ClosingTcpServer& operator=(const ClosingTcpServer&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::thread closer_;
};

class ScriptedTcpServer {
public:
    struct Reply {
        std::string bytes;
        // Closed once sent; otherwise held open until the object goes.
        bool close = false;
    };
    // The reply to a request's head (read until its blank line, or 1 s).
    using Script = std::function<Reply(const std::string& head)>;

    explicit ScriptedTcpServer(Script script)
        : fd_(unresponsive_tcp_detail::listeningSocket(64)), script_(std::move(script))
    {
        server_ = std::thread([this] { serve(); });
    }
    ~ScriptedTcpServer()
    {
        stop_ = true;
        server_.join();
        for (const int held : held_)
            ::close(held);
        ::close(fd_);
    }
    ScriptedTcpServer(const ScriptedTcpServer&) = delete;
    ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }

private:
    void serve()
    {
        while (!stop_) {
            pollfd pending{fd_, POLLIN, 0};
            if (::poll(&pending, 1, 20) != 1)
                continue;
            const int connection = ::accept(fd_, nullptr, nullptr);
            if (connection < 0)
                continue;
            const Reply reply = script_(headOf(connection));
            (void)::send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            if (reply.close)
                ::close(connection);
            else
                held_.push_back(connection);
        }
    }

    static std::string headOf(int connection)
    {
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 1000) != 1)
                break;
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            head.append(chunk, static_cast<size_t>(n));
        }
        return head;
    }

    const int fd_;
    const Script script_;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;  // (the server thread's until it ends)
    std::thread server_;
};

// Bound on 127.0.0.1 by a socket that does not listen, so that no other
// socket takes the port meanwhile.
class ClosedTcpPort {
public:
    ClosedTcpPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in address = unresponsive_tcp_detail::loopback(0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind on 127.0.0.1");
    }
    ~ClosedTcpPort() { ::close(fd_); }
    ClosedTcpPort(const ClosedTcpPort&) = delete;
    ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;

    std::uint16_t port() const { return unresponsive_tcp_detail::portOf(fd_); }

private:
    int fd_;
};

}  // namespace rudodivo::testing
