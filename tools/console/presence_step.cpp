// The presence step of rudodivo-console: GET /v1/presence with the user's
// sealed credentials (to the control key of a ping, made first when none
// was), then every event of the stream, opened and printed as one JSON line
// ({"reply":"presence", ...the message...}), until the time is up or the
// server closes the stream ({"closed":true}).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "console_kit/presence_event_reader.h"
#include "console_kit/socket_address.h"
#include "control_plane_steps.h"

namespace rudodivo {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A blocking TCP connection to the control plane, closed with the object.
class PresenceConnection {
public:
    PresenceConnection(const std::string& host, uint16_t port)
    {
        const SocketAddress address = numericSocketAddress(host, port);
        fd_ = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && connect(fd_, address.address(), address.length) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~PresenceConnection()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PresenceConnection(const PresenceConnection&) = delete;
    PresenceConnection& operator=(const PresenceConnection&) = delete;

    bool sendAll(const std::string& bytes)
    {
        for (size_t sent = 0; fd_ >= 0 && sent < bytes.size();) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }

    // What arrives before the deadline ("" when nothing did); none once the
    // server has closed.
    std::optional<std::string> receiveUntil(SteadyClock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::string();
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return std::nullopt;
        return std::string(chunk, static_cast<size_t>(n));
    }

private:
    int fd_ = -1;
};

}  // namespace

bool ControlPlaneSteps::presence(const std::string& user, const std::string& password, double seconds,
                                 const std::optional<std::string>& engineKey)
{
    const auto controlKey = pingedControlKey(engineKey);
    if (!controlKey)
        return false;
    auto request = SealedControlRequest::presence(*controlKey, PresenceCredentials{user, password});
    PresenceConnection connection(host_, port_);
    if (!connection.sendAll(request.httpRequest(host_))) {
        print_({{"step", "presence"}, {"user", user}, {"error", "no connection"}});
        return false;
    }
    PresenceEventReader reader(std::move(request));
    const auto deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    bool statusShown = false;
    while (SteadyClock::now() < deadline && !reader.failed()) {
        const auto bytes = connection.receiveUntil(deadline);
        if (!bytes) {
            print_({{"step", "presence"}, {"user", user}, {"closed", true}});
            break;
        }
        const auto messages = reader.feed(*bytes);
        if (reader.status() && !statusShown) {
            print_({{"step", "presence"}, {"user", user}, {"status", *reader.status()}});
            statusShown = true;
        }
        for (const auto& message : messages) {
            nlohmann::json line = toJson(message);
            line["reply"] = "presence";
            print_(line);
        }
    }
    const bool opened = reader.status() == 200;
    if (opened && reader.failed())
        print_({{"step", "presence"}, {"user", user}, {"error", reader.failure()}});
    return opened && !reader.failed();
}

}  // namespace rudodivo
