#include "console_kit/tcp_exchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace rudodivo {
namespace {

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits for `events` on `fd` until the deadline.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    pollfd ready{fd, events, 0};
    return poll(&ready, 1, millisecondsUntil(deadline)) > 0;
}

bool connectBy(int fd, const SocketAddress& server, std::chrono::steady_clock::time_point deadline)
{
    const bool started =
        connect(fd, server.address(), server.length) == 0 || (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline));
    int soError = 0;
    socklen_t soLength = sizeof soError;
    return started && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLength) == 0 && soError == 0;
}

bool sendWhole(int fd, std::string_view request, std::chrono::steady_clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < request.size() && waitFor(fd, POLLOUT, deadline)) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return sent == request.size();
}

// Reads until the server closes or resets the connection, or the deadline.
TcpExchangeEnd readToClose(int fd, std::chrono::steady_clock::time_point deadline)
{
    TcpExchangeEnd end{TcpExchangeEnd::Step::timedOut, {}};
    char chunk[4096];
    while (waitFor(fd, POLLIN, deadline)) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) {
            end.step = TcpExchangeEnd::Step::closed;
            return end;
        }
        if (n < 0) {
            end.step = TcpExchangeEnd::Step::reset;
            return end;
        }
        end.bytes.append(chunk, static_cast<size_t>(n));
    }
    return end;
}

}  // namespace

std::string_view TcpExchangeEnd::stepName() const
{
    switch (step) {
    case Step::closed:
        return "closed";
    case Step::reset:
        return "reset";
    case Step::noSocket:
        return "no socket";
    case Step::notConnected:
        return "not connected";
    case Step::notSent:
        return "not sent";
    case Step::timedOut:
        return "timed out";
    }
    return "?";
}

TcpExchangeEnd tcpExchangeEnd(const SocketAddress& server, const std::optional<SocketAddress>& source,
                              std::string_view request, std::chrono::steady_clock::time_point deadline)
{
    using Step = TcpExchangeEnd::Step;
    const int fd = socket(server.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {Step::noSocket, {}};
    TcpExchangeEnd end;
    if (source && bind(fd, source->address(), source->length) != 0)
        end.step = Step::noSocket;
    else if (!connectBy(fd, server, deadline))
        end.step = Step::notConnected;
    else if (!sendWhole(fd, request, deadline))
        end.step = Step::notSent;
    else
        end = readToClose(fd, deadline);
    close(fd);
    return end;
}

std::optional<std::string> tcpExchange(const SocketAddress& server, const std::optional<SocketAddress>& source,
                                       std::string_view request, std::chrono::steady_clock::time_point deadline)
{
    TcpExchangeEnd end = tcpExchangeEnd(server, source, request, deadline);
    if (end.step != TcpExchangeEnd::Step::closed && end.step != TcpExchangeEnd::Step::reset)
        return std::nullopt;
    return std::move(end.bytes);
}

}  // namespace rudodivo
