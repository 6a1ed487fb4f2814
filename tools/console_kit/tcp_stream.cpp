/*
 * Drives one non-blocking TCP socket with poll, so that each operation gives up at its caller's
 * deadline. connect comes first, since it makes the descriptor that sendAll and receive use. All
 * three wait in waitFor, and sendAll and receive try again when the socket was merely not ready or
 * a signal interrupted the call.
 */
#include "console_kit/tcp_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace rudodivo {
namespace {

int millisecondsUntil(TcpStream::Clock::time_point deadline)
{
    // Rounded up, as poll counts whole milliseconds and 0.3 ms cut to 0 would end the wait early.
    // A deadline in the past gives 0, because poll takes a negative timeout as a wait without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TcpStream::Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits for `events` on `fd` until the deadline; a signal that interrupts
// the wait does not end it early.
bool waitFor(int fd, short events, TcpStream::Clock::time_point deadline)
{
    while (true) {
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, millisecondsUntil(deadline));
        // An error or hang-up on the socket also counts as ready; the call that follows the wait
        // reports it.
        if (n >= 0 || errno != EINTR)
            return n > 0;
    }
}

}  // namespace

TcpStream::~TcpStream()
{
    if (fd_ >= 0)
        close(fd_);
}

std::optional<TcpStream::ConnectFailure>
TcpStream::connect(const SocketAddress& server, const std::optional<SocketAddress>& source, Clock::time_point deadline)
{
    // A second connect drops the earlier connection.
    if (fd_ >= 0)
        close(fd_);
    fd_ = socket(server.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0 || (source && bind(fd_, source->address(), source->length) != 0))
        return ConnectFailure::noSocket;
    if (::connect(fd_, server.address(), server.length) == 0)
        return std::nullopt;
    // A refusal can show at once, here, or after the wait, through SO_ERROR.
    if (errno == ECONNREFUSED)
        return ConnectFailure::refused;
    if (errno != EINPROGRESS || !waitFor(fd_, POLLOUT, deadline))
        return ConnectFailure::notConnected;
    // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for connected.
    int soError = 0;
    socklen_t soLength = sizeof soError;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0)
        return ConnectFailure::notConnected;
    if (soError == ECONNREFUSED)
        return ConnectFailure::refused;
    return soError == 0 ? std::nullopt : std::optional(ConnectFailure::notConnected);
}

bool TcpStream::sendAll(std::string_view bytes, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < bytes.size() && waitFor(fd_, POLLOUT, deadline)) {
        // send may take only a part: after 60 of 100 bytes the next round offers the other 40.
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}

TcpStream::Received TcpStream::receive(std::string& into, Clock::time_point deadline)
{
    // A server that sends without pause always has bytes waiting: the
    // deadline is asked first, so it still ends the reading.
    while (Clock::now() < deadline && waitFor(fd_, POLLIN, deadline)) {
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            return Received::data;
        }
        if (n == 0)
            return Received::closed;
        // Any other error is reported as a reset, not just ECONNRESET.
        if (errno != EAGAIN && errno != EINTR)
            return Received::reset;
    }
    return Received::nothing;
}

}  // namespace rudodivo
