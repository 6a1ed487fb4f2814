/*
 * Takes a snapshot of the machine's network attachment from two kernel sources. getifaddrs
 * supplies interfaces and addresses, and a netlink route dump supplies the default gateways. The
 * interface pass runs first because it also builds the index-to-name map that the gateway pass
 * needs for link-local addresses. Failures are not reported: whatever was gathered up to that
 * point stays in the path.
 */
#include "link_client/network_path_reader.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace rudodivo::link {
namespace {

// What getifaddrs tells about one interface.
struct InterfaceFacts {
    unsigned flags = 0;
    int hardwareType = -1;  // ARPHRD_*, from its packet address
    bool hasAddress = false;
};

bool usable(const InterfaceFacts& facts)
{
    // IFF_UP is the administrative state and IFF_RUNNING the operational one; a port that is
    // enabled but has no cable has the first without the second.
    return (facts.flags & IFF_UP) != 0 && (facts.flags & IFF_RUNNING) != 0 && (facts.flags & IFF_LOOPBACK) == 0;
}

std::string interfaceType(const std::string& name, const InterfaceFacts& facts)
{
    if ((facts.flags & IFF_LOOPBACK) != 0)
        return "loopback";
    std::error_code ignored;
    // Wireless is tested before the hardware type because Wi-Fi interfaces usually report
    // ARPHRD_ETHER too. The error_code overload does not throw on a failed lookup, which then
    // counts as not wireless.
    if (std::filesystem::exists("/sys/class/net/" + name + "/wireless", ignored))
        return "wifi";
    if (facts.hardwareType == ARPHRD_ETHER)
        return "wiredEthernet";
    return "other";
}

// The numeric host form of an IPv4 address; empty when it cannot be had.
std::string numericHost(const sockaddr* address)
{
    std::array<char, NI_MAXHOST> host{};  // 1025 bytes
    // The length given is that of an IPv4 socket address, so callers pass AF_INET addresses only.
    // NI_NUMERICHOST keeps this from asking a name server.
    if (::getnameinfo(address, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host.data();
}

// Interface names by index, for the gateways' interfaces.
using InterfaceNames = std::map<int, std::string>;

// Fills status, interfaces and addresses of the path and returns the names by index. When
// getifaddrs fails, the path stays "unsatisfied" and the map is empty.
InterfaceNames readInterfaces(NetworkPath& path)
{
    InterfaceNames names;
    path.status = "unsatisfied";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return names;
    std::map<std::string, InterfaceFacts> facts;
    // getifaddrs gives one entry per address, so an interface with a packet, an IPv4 and an IPv6
    // address appears three times; the map merges them by name.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        InterfaceFacts& f = facts[entry->ifa_name];
        f.flags = entry->ifa_flags;
        // An interface may come without an address. Its flags are already recorded above, so it
        // can still be listed as usable.
        if (entry->ifa_addr == nullptr)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            f.hardwareType = link->sll_hatype;
            names[link->sll_ifindex] = entry->ifa_name;
        }
        // IPv6 addresses count towards the status but are not listed, so a changed IPv6 address
        // alone leaves the address list as it was.
        if (family == AF_INET || family == AF_INET6)
            f.hasAddress = true;
        // Running is not required here, so an interface without carrier can show its address while
        // missing from the interface list.
        const bool up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0;
        if (family == AF_INET && up) {
            const std::string host = numericHost(entry->ifa_addr);
            if (!host.empty())
                path.addresses.push_back(std::string(entry->ifa_name) + "=" + host);
        }
    }
    ::freeifaddrs(list);
    bool satisfied = false;
    // Judged after the whole list is merged, since an interface's type and addresses come from
    // separate entries. The map also yields each name once.
    for (const auto& [name, f] : facts) {
        if (!usable(f))
            continue;
        path.interfaces.push_back(interfaceType(name, f) + "/" + name);
        satisfied = satisfied || f.hasAddress;
    }
    if (satisfied)
        path.status = "satisfied";
    return names;
}

// The gateway of one route message when it is a default unicast route of
// the main table; empty otherwise.
std::string defaultGateway(const nlmsghdr* header, const InterfaceNames& names)
{
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // A destination prefix length of 0 matches every address, which is what makes a route the
    // default one.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
        return {};
    // The header field holds just 8 bits. When the RTA_TABLE attribute is present, its 32-bit
    // table number replaces this value in the loop below.
    unsigned table = route->rtm_table;
    const void* gateway = nullptr;
    int interfaceIndex = 0;
    auto length = static_cast<unsigned>(RTM_PAYLOAD(header));
    for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) == sizeof(uint32_t))
            std::memcpy(&table, RTA_DATA(attribute), sizeof(uint32_t));
        // The payload must match the family's address size, 4 or 16 bytes, because inet_ntop later
        // reads that many from the pointer.
        const std::size_t addressSize = route->rtm_family == AF_INET ? 4 : 16;
        if (attribute->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attribute) == addressSize)
            gateway = RTA_DATA(attribute);
        if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) == sizeof(int))
            std::memcpy(&interfaceIndex, RTA_DATA(attribute), sizeof(int));
    }
    // Tested after the loop because attributes may come in any order. A default route straight
    // onto a link, with no gateway attribute, adds nothing.
    if (table != RT_TABLE_MAIN || gateway == nullptr)
        return {};
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (::inet_ntop(route->rtm_family, gateway, text.data(), text.size()) == nullptr)
        return {};
    std::string result = text.data();
    // A link-local IPv6 gateway means nothing without its interface.
    const auto name = names.find(interfaceIndex);
    // The same link-local address can exist on several links, so fe80::1 reached through eth0
    // becomes "fe80::1%eth0". Without a known name the bare address is kept.
    if (route->rtm_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(static_cast<const in6_addr*>(gateway)) &&
        name != names.end())
        result += "%" + name->second;
    return result;
}

// Asks for the routes of one family and collects the default gateways.
void readGateways(int fd, unsigned char family, const InterfaceNames& names, NetworkPath& path)
{
    // Netlink expects the message header directly followed by the route header, so both are sent
    // from one zeroed struct.
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    // NLM_F_DUMP asks for the whole routing table rather than a single route; the answer may span
    // several datagrams, hence the receive loop.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = family;
    request.route.rtm_family = family;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return;
    std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR)
            continue;
        // An error, including the receive timeout, ends the reading and keeps the gateways found
        // so far.
        if (received <= 0)
            return;
        auto remaining = static_cast<unsigned>(received);
        // One datagram can carry many messages. NLMSG_NEXT steps to the next one and lowers the
        // remaining count, which NLMSG_OK checks before a header is read.
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            // The done message closes a dump. Reading up to it leaves the socket ready for the
            // next family's request.
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
                return;
            // The length check guarantees a complete rtmsg before defaultGateway reads it.
            if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
                continue;
            std::string gateway = defaultGateway(header, names);
            if (!gateway.empty())
                path.gateways.push_back(std::move(gateway));
        }
    }
}

void readDefaultGateways(const InterfaceNames& names, NetworkPath& path)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    // A dump that stalls must not hang the monitor.
    timeval patience{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // The families are asked one after the other on the same socket, each answer being read before
    // the next request goes out.
    readGateways(fd, AF_INET, names, path);
    readGateways(fd, AF_INET6, names, path);
    ::close(fd);
}

}  // namespace

NetworkPath readNetworkPath()
{
    NetworkPath path;
    // Must come before the gateways: the names it returns supply their interface suffixes.
    const InterfaceNames names = readInterfaces(path);
    readDefaultGateways(names, path);
    return path;
}

}  // namespace rudodivo::link
