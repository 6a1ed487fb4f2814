/*
 * Answers questions about the machine's network interfaces and the routes through them. The list
 * queries walk the getifaddrs chain, copy out what they need and free it. The route queries
 * connect a short-lived UDP socket, which makes the kernel choose a route and source address
 * without sending a datagram, and then read the outcome. Nothing is kept between calls, and each
 * query closes or frees what it opened.
 */
#include "link_transport/local_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace rudodivo::link::LocalInterfaces {

namespace {

bool isUpNonLoopbackIPv4(const ifaddrs& entry)
{
    // An interface can be listed without an address, so the null test must come before sa_family
    // is read.
    return (entry.ifa_flags & IFF_UP) != 0 && (entry.ifa_flags & IFF_LOOPBACK) == 0 && entry.ifa_addr != nullptr &&
           entry.ifa_addr->sa_family == AF_INET;
}

uint32_t hostOrderIPv4(const sockaddr* address)
{
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

int openDualStackUDPSocket()
{
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd >= 0) {
        // With IPV6_V6ONLY off, the IPv6 socket also reaches IPv4 peers, written as
        // ::ffff:a.b.c.d. The caller owns the descriptor and must close it.
        const int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    return fd;
}

constexpr std::string_view ipv4MappedPrefix = "::ffff:";

// Whether the source address the system chose for a connected socket is
// one of the interface's own. Linux treats a destination as on-link when a
// socket bound to an interface has no route through it, so the connect
// alone succeeds; a source taken from another interface (or none) shows
// that the interface itself cannot reach the peer.
bool sourceBelongsToInterface(int fd, unsigned ifIndex)
{
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    char name[IF_NAMESIZE] = {};
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        if_indextoname(ifIndex, name) == nullptr) {
        return false;
    }
    // On this IPv6 socket an IPv4 source appears in mapped form, with the IPv4 address in the last
    // four bytes. It must be compared with the interface's AF_INET entries, starting at byte 12.
    const bool mapped = IN6_IS_ADDR_V4MAPPED(&local.sin6_addr);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // Entries carry a name but no index, hence the if_indextoname() above. An interface has
        // one entry per address, so the search goes on past those that do not match.
        if (entry->ifa_addr == nullptr || std::strcmp(entry->ifa_name, name) != 0) {
            continue;
        }
        if (mapped && entry->ifa_addr->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            found = std::memcmp(&v4->sin_addr, &local.sin6_addr.s6_addr[12], sizeof v4->sin_addr) == 0;
        } else if (!mapped && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            found = std::memcmp(&v6->sin6_addr, &local.sin6_addr, sizeof v6->sin6_addr) == 0;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

std::vector<IPv4InterfaceAddress> ipv4Interfaces()
{
    std::vector<IPv4InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (!isUpNonLoopbackIPv4(*entry) || entry->ifa_netmask == nullptr) {
            continue;
        }
        // The name is copied into a std::string here, because ifa_name points into the list freed
        // below.
        result.push_back({entry->ifa_name, hostOrderIPv4(entry->ifa_addr), hostOrderIPv4(entry->ifa_netmask)});
    }
    freeifaddrs(list);
    return result;
}

std::string bestLocalIPv4Address()
{
    const std::string fallback = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return fallback;
    }
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        char host[1025] = {};
        if (isUpNonLoopbackIPv4(*entry) &&
            getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
            found = host;
        }
    }
    freeifaddrs(list);
    return found.empty() ? fallback : found;
}

std::optional<std::string> interfaceSharingSubnet(std::string_view name,
                                                  const std::vector<IPv4InterfaceAddress>& interfaces)
{
    const IPv4InterfaceAddress* own = nullptr;
    for (const auto& entry : interfaces) {
        if (entry.name == name) {
            own = &entry;
            break;
        }
    }
    if (own == nullptr) {
        return std::nullopt;
    }
    const uint32_t subnet = own->address & own->mask;
    for (const auto& entry : interfaces) {
        // The name test also skips further addresses of the same interface, which would otherwise
        // match themselves.
        if (entry.name != name && entry.mask == own->mask && (entry.address & own->mask) == subnet) {
            return entry.name;
        }
    }
    return std::nullopt;
}

RouteReadiness routeReadinessForConnectResult(int error) noexcept
{
    switch (error) {
    case 0:
        return RouteReadiness::ready;
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case EHOSTUNREACH:
        return RouteReadiness::noRoute;
    // An error such as EACCES says nothing about the route, so it must not be read as noRoute.
    default:
        return RouteReadiness::unknown;
    }
}

RouteReadiness probeScopedRoute(const PosixUDPEndpoint& endpoint, unsigned ifIndex)
{
    const int fd = openDualStackUDPSocket();
    if (fd < 0) {
        return RouteReadiness::unknown;
    }
    const int index = static_cast<int>(ifIndex);
    // Bound before the connect, because the connect is where the kernel looks up the route.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0) {
        close(fd);
        return RouteReadiness::unknown;
    }
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.storage), endpoint.length) == 0;
    // errno is saved at once; the calls that follow may overwrite it.
    int error = connected ? 0 : errno;
    if (connected && !sourceBelongsToInterface(fd, ifIndex)) {
        // A source from elsewhere is turned into a route error, so that the mapping below gives
        // noRoute.
        error = ENETUNREACH;
    }
    close(fd);
    return routeReadinessForConnectResult(error);
}

std::optional<std::string> egressSourceAddress(std::string_view host, uint16_t port)
{
    const auto endpoint = PosixUDPEndpoint::resolve(host, port, true);
    if (!endpoint) {
        return std::nullopt;
    }
    const int fd = openDualStackUDPSocket();
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    sockaddr_in6 local{};
    socklen_t localLength = sizeof local;
    char text[INET6_ADDRSTRLEN] = {};
    // The order matters: until the connect succeeds the kernel has chosen no source, and
    // getsockname() would give the wildcard address.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&endpoint->storage), endpoint->length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text) != nullptr) {
        std::string address(text);
        std::string lower = address;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        result = lower.starts_with(ipv4MappedPrefix) ? address.substr(ipv4MappedPrefix.size()) : address;
    }
    close(fd);
    return result;
}

}  // namespace rudodivo::link::LocalInterfaces
