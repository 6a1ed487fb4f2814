#include "control_plane_steps.h"

#include <nlohmann/json.hpp>

#include "console_kit/socket_address.h"
#include "console_kit/tcp_exchange.h"

namespace rudodivo {
namespace {

nlohmann::json bootstrapSummary(const BootstrapPayload& payload)
{
    nlohmann::json channels = nlohmann::json::array();
    for (const auto& channel : payload.channels)
        channels.push_back({{"id", channel.id}, {"label", channel.label}, {"abbreviation", channel.abbreviation}});
    // A slot names a channel by its position in `channels`; null when empty.
    nlohmann::json groups = nlohmann::json::array();
    for (const auto& group : payload.groups) {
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

}  // namespace

ControlPlaneSteps::ControlPlaneSteps(std::string host, uint16_t port, Print print)
    : host_(std::move(host)), port_(port), print_(std::move(print))
{
}

std::optional<ControlAnswer> ControlPlaneSteps::exchange(const std::string& request) const
{
    const auto bytes = tcpExchange(numericSocketAddress(host_, port_), std::nullopt, request,
                                   std::chrono::steady_clock::now() + requestDeadline);
    return bytes ? ControlAnswer::parse(*bytes) : std::nullopt;
}

bool ControlPlaneSteps::ping(const std::optional<std::string>& engineKey)
{
    ping_.reset();
    const auto answer = exchange(ControlPlanePeer::pingRequest(host_));
    if (!answer || answer->status != 200) {
        print_({{"step", "ping"}, {"error", answer ? "status " + std::to_string(answer->status) : "no answer"}});
        return false;
    }
    std::optional<ControlPing> claimed;
    try {
        claimed = decodeControlPing(answer->body);
    } catch (const std::exception&) {
        print_({{"step", "ping"}, {"error", "unreadable reply"}});
        return false;
    }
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
    auto request = SealedControlRequest::bootstrap(*controlKey, BootstrapRequestBody{user, password, std::nullopt});
    const auto answer = exchange(request.httpRequest(host_));
    if (!answer || answer->status != 200) {
        print_({{"step", "bootstrap"},
                {"user", user},
                {"status", answer ? answer->status : 0},
                {"error", answer ? "refused" : "no answer"}});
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
