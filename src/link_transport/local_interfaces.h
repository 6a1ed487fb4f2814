#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link_transport/posix_udp_endpoint.h"

namespace rudodivo::link {

// One IPv4 address of an up, non-loopback interface; address and mask in
// host byte order.
struct IPv4InterfaceAddress {
    std::string name;
    uint32_t address = 0;
    uint32_t mask = 0;
    friend bool operator==(const IPv4InterfaceAddress&, const IPv4InterfaceAddress&) = default;
};

// What a connect through a socket scoped to one interface says about the
// route to a peer.
enum class RouteReadiness {
    ready,
    noRoute,
    unknown
};

// Local interface queries of the link transport. Stateless; any thread;
// short blocking calls to the local kernel only.
namespace LocalInterfaces {

// Every getifaddrs entry that is up, not a loopback and has an IPv4 address
// and netmask, in list order (one entry per address); empty on failure.
std::vector<IPv4InterfaceAddress> ipv4Interfaces();

// The first up, non-loopback IPv4 address as numeric text; "127.0.0.1" when
// there is none or the list cannot be read.
std::string bestLocalIPv4Address();

// The first other interface of `interfaces` with exactly the same mask and
// subnet as the first entry named `name`; none when `name` is not listed or
// no other shares its subnet.
std::optional<std::string> interfaceSharingSubnet(std::string_view name,
                                                  const std::vector<IPv4InterfaceAddress>& interfaces);

// A connect error read as a route answer: no route for EADDRNOTAVAIL,
// ENETUNREACH and EHOSTUNREACH, unknown for any other; 0 is ready.
RouteReadiness routeReadinessForConnectResult(int error) noexcept;

// Connects a throw-away dual-stack UDP socket bound to the interface
// (SO_BINDTOIFINDEX) to the endpoint; nothing is sent. Ready only when the
// connect succeeds with a source address of that interface (Linux assumes
// an unrouted destination is on-link, so a source from elsewhere means no
// route); unknown when the socket or its binding cannot be made.
RouteReadiness probeScopedRoute(const PosixUDPEndpoint& endpoint, unsigned ifIndex);

// The source address the system would use towards host:port (numeric hosts
// only), IPv4 without the "::ffff:" prefix; none when any step fails.
std::optional<std::string> egressSourceAddress(std::string_view host, uint16_t port);

}  // namespace LocalInterfaces

}  // namespace rudodivo::link
