// The presence step of rudodivo-console: GET /v1/presence with the user's
// sealed credentials (to the control key of a ping, made first when none
// was), then every event of the stream, opened and printed as one JSON line
// ({"reply":"presence", ...the message...}), until the time is up or the
// server closes the stream ({"closed":true}).

#include <nlohmann/json.hpp>

#include "console_kit/presence_event_reader.h"
#include "console_kit/socket_address.h"
#include "console_kit/tcp_stream.h"
#include "control_plane_steps.h"

namespace rudodivo {
namespace {

// Why the stream's connection could not be made.
std::string connectFailure(TcpStream::ConnectFailure failure, const std::string& within)
{
    switch (failure) {
    case TcpStream::ConnectFailure::noSocket:
        return "no socket";
    case TcpStream::ConnectFailure::refused:
        return "connection refused";
    case TcpStream::ConnectFailure::notConnected:
        break;
    }
    return "no connection " + within;
}

}  // namespace

bool ControlPlaneSteps::presence(const std::string& user, const std::string& password, double seconds,
                                 const std::optional<std::string>& engineKey)
{
    const auto controlKey = pingedControlKey(engineKey);
    if (!controlKey)
        return false;
    auto request = SealedControlRequest::presence(*controlKey, PresenceCredentials{user, password});
    const auto fail = [&](const std::string& error) {
        print_({{"step", "presence"}, {"user", user}, {"error", error}});
        return false;
    };
    TcpStream connection;
    if (const auto failure = connection.connect(numericSocketAddress(host_, port_), std::nullopt, deadline()))
        return fail(connectFailure(*failure, withinTimeout()));
    if (!connection.sendAll(request.httpRequest(host_), deadline()))
        return fail("request not sent " + withinTimeout());
    PresenceEventReader reader(std::move(request));
    // The stream's head comes within the timeout; its events until the
    // step's seconds have passed.
    const auto headDeadline = deadline();
    const auto streamDeadline = TcpStream::Clock::now() + std::chrono::duration_cast<TcpStream::Clock::duration>(
                                                              std::chrono::duration<double>(seconds));
    bool statusShown = false;
    while (!reader.failed()) {
        const auto until = reader.status() ? streamDeadline : headDeadline;
        std::string bytes;
        const auto received = connection.receive(bytes, until);
        if (received == TcpStream::Received::nothing) {
            if (!reader.status())
                return fail("no answer " + withinTimeout());
            break;
        }
        if (received != TcpStream::Received::data) {
            if (!reader.status())
                return fail(received == TcpStream::Received::reset ? "connection reset" : "closed without an answer");
            print_({{"step", "presence"}, {"user", user}, {"closed", true}});
            break;
        }
        const auto messages = reader.feed(bytes);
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
