/*
 * Runs the request-and-answer steps of the HTTP control plane and prints one JSON line for each
 * outcome. Every request here goes through `exchange`, which turns the way the TCP connection
 * ended into either a parsed answer or a failure text. A ping that verifies is kept in `ping_`,
 * and `bootstrap` seals the credentials to its control key, pinging first when none is kept. A
 * step's bool result tells success; the reason for a failure is only in the printed line.
 */
#include "control_plane_steps.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "console_kit/socket_address.h"
#include "console_kit/tcp_exchange.h"

namespace rudodivo {
namespace {

// Crew credentials appear only as a count, 0 when the payload has none, so their contents stay out
// of the printed line.
nlohmann::json bootstrapSummary(const BootstrapPayload& payload)
{
    nlohmann::json channels = nlohmann::json::array();
    for (const auto& channel : payload.channels)
        channels.push_back({{"id", channel.id}, {"label", channel.label}, {"abbreviation", channel.abbreviation}});
    // A slot names a channel by its position in `channels`; null when empty.
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& group : payload.groups) {
        // Empty slots stay in the array as null so the others keep their places: an empty slot
        // followed by one for channel 2 prints as [null,2].
        nlohmann::json slots = nlohmann::json::array();
        for (const auto& slot : group.slots)
            slots.push_back(slot ? nlohmann::json(*slot) : nlohmann::json());
        groups.push_back({{"id", group.id}, {"name", group.name}, {"slots", slots}});
    }
    return {{"serverName", payload.serverName},
            {"mediaPort", payload.mediaPort},
            {"protocolVersion", payload.protocolVersion},
            {"role", payload.role},
            {"displayName", payload.displayName},
            {"channels", channels},
            {"groups", groups},
            {"talkAllowed", payload.talkAllowed},
            {"listenAllowed", payload.listenAllowed},
            {"allowedFeeds", payload.allowedFeeds},
            {"configEpoch", payload.configEpoch ? nlohmann::json(*payload.configEpoch) : nlohmann::json()},
            {"crewCredentials", payload.crewCredentials ? payload.crewCredentials->size() : 0}};
}

// Why an exchange that gave no answer ended so, for a console's line.
std::string exchangeFailure(const TcpExchangeEnd& end, const std::string& within)
{
    using Step = TcpExchangeEnd::Step;
    // `exchange` asks for this text only after finding no answer, so a reset or closed connection
    // gets here only when its bytes did not parse as one.
    switch (end.step) {
    case Step::noSocket:
        return "no socket";
    case Step::refused:
        return "connection refused";
    case Step::notConnected:
        return "no connection " + within;
    case Step::notSent:
        return "request not sent " + within;
    case Step::timedOut:
        // Bytes received before the deadline tell a server that began to answer from one that
        // stayed silent.
        return (end.bytes.empty() ? "no answer " : "answer not complete ") + within;
    case Step::reset:
        return "connection reset";
    case Step::closed:
        break;
    }
    return end.bytes.empty() ? "closed without an answer" : "answer unreadable";
}

}  // namespace

ControlPlaneSteps::ControlPlaneSteps(std::string host, uint16_t port, std::chrono::milliseconds timeout, Print print)
    : host_(std::move(host)), port_(port), timeout_(timeout), print_(std::move(print))
{
}

std::string ControlPlaneSteps::withinTimeout() const
{
    // %g drops trailing zeros, so 5000 ms gives "within 5 s" and 1500 ms "within 1.5 s". Its
    // longest output still fits the 32 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "within %g s", std::chrono::duration<double>(timeout_).count());
    return text;
}

ControlPlaneSteps::Exchanged ControlPlaneSteps::exchange(const std::string& request) const
{
    const auto end = tcpExchangeEnd(numericSocketAddress(host_, port_), std::nullopt, request, deadline());
    // Bytes are parsed only once the server has ended the connection. A reset counts too, since a
    // full answer may have come before it; after a timeout the bytes may be a partial answer.
    const bool whole = end.step == TcpExchangeEnd::Step::closed || end.step == TcpExchangeEnd::Step::reset;
    auto answer = whole ? ControlAnswer::parse(end.bytes) : std::nullopt;
    if (answer)
        return {std::move(answer), {}};
    return {std::nullopt, exchangeFailure(end, withinTimeout())};
}

bool ControlPlaneSteps::ping(const std::optional<std::string>& engineKey)
{
    // Cleared first, so a ping that fails leaves no key of an earlier one for later steps to seal
    // to.
    ping_.reset();
    const auto [answer, failure] = exchange(ControlPlanePeer::pingRequest(host_));
    if (!answer || answer->status != 200) {
        print_({{"step", "ping"}, {"error", answer ? "status " + std::to_string(answer->status) : failure}});
        return false;
    }
    std::optional<ControlPing> claimed;
    try {
        // These are the reply's own claims, not yet checked; they serve for the printed line and
        // as the fallback key below.
        claimed = decodeControlPing(answer->body);
    } catch (const std::exception&) {
        print_({{"step", "ping"}, {"error", "unreadable reply"}});
        return false;
    }
    // The line is printed whether or not the signature verified, and `engineKeyPinned` tells which
    // of the two keys it was checked against.
    ping_ = ControlPlanePeer::acceptPing(answer->body, engineKey.value_or(claimed->engineKey));
    print_({{"step", "ping"},
            {"serverName", claimed->serverName},
            {"protocolVersion", claimed->protocolVersion},
            {"engineKey", claimed->engineKey},
            {"engineKeyPinned", engineKey.has_value()},
            {"signatureVerified", ping_.has_value()}});
    return ping_.has_value();
}

std::optional<std::vector<uint8_t>> ControlPlaneSteps::pingedControlKey(const std::optional<std::string>& engineKey)
{
    // `engineKey` matters only when the ping is made here; one kept from before is used as it
    // stands. `ping` returns true only with `ping_` filled, so the dereference below has a value.
    if (!ping_ && !ping(engineKey))
        return std::nullopt;
    return ControlPlanePeer::controlKeyBytes(*ping_);
}

bool ControlPlaneSteps::bootstrap(const std::string& user, const std::string& password,
                                  const std::optional<std::string>& engineKey)
{
    const auto controlKey = pingedControlKey(engineKey);
    if (!controlKey)
        return false;
    // The same object seals the request and later opens the reply, so it has to live through the
    // exchange.
    auto request = SealedControlRequest::bootstrap(*controlKey, BootstrapRequestBody{user, password, std::nullopt});
    const auto [answer, failure] = exchange(request.httpRequest(host_));
    // Status 0 in the line means no answer came, with the connection's failure as the error. An
    // answer of 401 prints 401 and "refused".
    if (!answer || answer->status != 200) {
        print_({{"step", "bootstrap"},
                {"user", user},
                {"status", answer ? answer->status : 0},
                {"error", answer ? "refused" : failure}});
        return false;
    }
    const auto payload = request.openBootstrapReply(answer->body);
    if (!payload) {
        print_({{"step", "bootstrap"}, {"user", user}, {"status", 200}, {"error", "reply does not open"}});
        return false;
    }
    print_({{"step", "bootstrap"}, {"user", user}, {"status", 200}, {"payload", bootstrapSummary(*payload)}});
    return true;
}

}  // namespace rudodivo
