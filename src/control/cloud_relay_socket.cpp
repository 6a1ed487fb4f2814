/*
 * Opens, vets, writes and reads one connection to the local relay. The caller owns the descriptor
 * that connect() returns and must close it; peerIsTrusted() only reports, so the caller has to ask
 * it before sendFrame(). Only receiveFrame() may wait.
 */
#include "control/cloud_relay_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "control/cloud_relay_frame.h"

namespace rudodivo::CloudRelaySocket {
namespace {

// Connects without waiting: a relay that does not accept at once is down.
bool connectAtOnce(int fd, const sockaddr_un& address)
{
    // The old flags are put back after connecting, since a descriptor left non-blocking would make
    // receiveFrame() fail at once instead of waiting for the reply.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

std::optional<int> connect(const std::string& path)
{
    sockaddr_un address{};
    // The added 1 is the terminating NUL, which the copy below includes.
    if (path.size() + 1 > sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(receiveTimeout.count());
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!connectAtOnce(fd, address)) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

bool peerIsTrusted(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return false;
    return credentials.uid == geteuid() || credentials.uid == 0;
}

bool sendFrame(int fd, std::span<const uint8_t> frame)
{
    const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent >= 0 && static_cast<size_t>(sent) == frame.size();
}

std::optional<std::vector<uint8_t>> receiveFrame(int fd)
{
    std::vector<uint8_t> buffer(CloudRelayFrame::receiveBufferBytes, 0);
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    // The buffer holds 4108 bytes and the longest reply is 4107, so a full buffer means an
    // overlong message. Zero bytes, a closed peer, pass as an empty vector that the frame decoder
    // then rejects.
    if (received < 0 || static_cast<size_t>(received) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<size_t>(received));
    return buffer;
}

}  // namespace rudodivo::CloudRelaySocket
