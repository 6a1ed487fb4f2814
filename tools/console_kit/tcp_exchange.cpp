/*
 * Runs one request and its reply over a TcpStream that lives only for the call, and reports the
 * step at which it ended. tcpExchangeEnd goes through connect, sendAll and readToClose in that
 * order under a single deadline and stops at the first step that fails. tcpExchange wraps it for
 * callers that want just the bytes.
 */
#include "console_kit/tcp_exchange.h"

#include <utility>

#include "console_kit/tcp_stream.h"

namespace rudodivo {
namespace {

TcpExchangeEnd::Step connectStep(TcpStream::ConnectFailure failure)
{
    switch (failure) {
    case TcpStream::ConnectFailure::noSocket:
        return TcpExchangeEnd::Step::noSocket;
    case TcpStream::ConnectFailure::refused:
        return TcpExchangeEnd::Step::refused;
    case TcpStream::ConnectFailure::notConnected:
        break;
    }
    return TcpExchangeEnd::Step::notConnected;
}

// Reads until the server closes or resets the connection, or the deadline.
TcpExchangeEnd readToClose(TcpStream& stream, std::chrono::steady_clock::time_point deadline)
{
    // Starts as timedOut, the outcome when receive gives nothing. Bytes gathered before the end
    // are kept whichever way it comes.
    TcpExchangeEnd end{TcpExchangeEnd::Step::timedOut, {}};
    while (true) {
        switch (stream.receive(end.bytes, deadline)) {
        case TcpStream::Received::data:
            continue;
        case TcpStream::Received::nothing:
            return end;
        case TcpStream::Received::closed:
            end.step = TcpExchangeEnd::Step::closed;
            return end;
        case TcpStream::Received::reset:
            end.step = TcpExchangeEnd::Step::reset;
            return end;
        }
    }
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
    case Step::refused:
        return "refused";
    case Step::notConnected:
        return "not connected";
    case Step::notSent:
        return "not sent";
    case Step::timedOut:
        return "timed out";
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here.
    return "?";
}

TcpExchangeEnd tcpExchangeEnd(const SocketAddress& server, const std::optional<SocketAddress>& source,
                              std::string_view request, std::chrono::steady_clock::time_point deadline)
{
    TcpStream stream;
    // connect returns nothing on success, so a value here is the failure.
    if (const auto failure = stream.connect(server, source, deadline))
        return {connectStep(*failure), {}};
    if (!stream.sendAll(request, deadline))
        return {TcpExchangeEnd::Step::notSent, {}};
    return readToClose(stream, deadline);
}

std::optional<std::string> tcpExchange(const SocketAddress& server, const std::optional<SocketAddress>& source,
                                       std::string_view request, std::chrono::steady_clock::time_point deadline)
{
    TcpExchangeEnd end = tcpExchangeEnd(server, source, request, deadline);
    // A reset counts like a close, while a timeout gives nothing even if bytes had arrived. An
    // empty string therefore means that the server ended the connection without sending.
    if (end.step != TcpExchangeEnd::Step::closed && end.step != TcpExchangeEnd::Step::reset)
        return std::nullopt;
    // A member of a local is not moved by a plain return, so the move is spelled out.
    return std::move(end.bytes);
}

}  // namespace rudodivo
