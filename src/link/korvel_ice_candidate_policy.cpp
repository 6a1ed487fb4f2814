/*
 * Builds the candidate list in two passes that share one output list and one set of seen endpoint
 * keys: local hosts first, reflexive endpoints second. The first arrival keeps its place, so an
 * endpoint given both ways stays listed as a host candidate.
 */
#include "link/korvel_ice_candidate_policy.h"

#include <set>

#include "link/endpoint_key_format.h"

namespace rudodivo::link::KorvelICECandidatePolicy {
namespace {

constexpr int maxPort = 65535;

void add(std::vector<Candidate>& list, std::set<std::string>& seen, std::string_view host, int port, Kind kind)
{
    const std::string_view trimmed = EndpointKeyFormat::trimmedSpace(host);
    if (trimmed.empty() || port < 1 || port > maxPort)
        return;
    // The range check must come first, since the cast would wrap a port such as 65537 to 1. insert
    // reports false for a key already seen.
    if (!seen.insert(EndpointKeyFormat::format(trimmed, static_cast<uint16_t>(port))).second)
        return;
    list.push_back({EndpointKeyFormat::normalize(trimmed), port, kind});
}

}  // namespace

std::string_view rawValue(Kind kind) noexcept
{
    return kind == Kind::host ? "host" : "srflx";
}

std::optional<Kind> kindFromRawValue(std::string_view text) noexcept
{
    if (text == "host")
        return Kind::host;
    if (text == "srflx")
        return Kind::srflx;
    return std::nullopt;
}

std::vector<Candidate> candidates(std::span<const std::string> localHosts, int port,
                                  std::span<const Endpoint> reflexive)
{
    std::vector<Candidate> list;
    std::set<std::string> seen;
    for (const auto& host : localHosts)
        add(list, seen, host, port, Kind::host);
    for (const auto& endpoint : reflexive)
        add(list, seen, endpoint.host, endpoint.port, Kind::srflx);
    return list;
}

}  // namespace rudodivo::link::KorvelICECandidatePolicy
