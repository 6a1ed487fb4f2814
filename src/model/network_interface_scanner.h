#pragma once

// The machine's usable IPv4 interfaces, one record per interface, for the
// network interface picker of the settings and for the engine's bind
// address. Every call reads the system anew: interface addresses from
// getifaddrs, each interface's kind from sysfs (/sys/class/net/<name>: its
// ARP hardware type, "wireless", "bridge") and the primary interface from
// the kernel's IPv4 routing table (/proc/net/route: the default route with
// the lowest metric). Those three sources can be replaced, for tests.
//
// Threads: no shared state; any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rudodivo {

struct NetworkInterfaceInfo {
    std::string name;                              // the kernel's interface name, e.g. eth0, wlp2s0, br0
    std::string address;                           // the chosen IPv4 address, dotted decimal
    std::optional<std::string> serviceName;        // no network-service names on Linux: always none
    std::optional<std::string> hardwareName;       // readable name (always present in scanner output)
    std::optional<std::string> interfaceTypeName;  // readable type, when known
    bool isDefaultRoute = false;                   // carries the primary IPv4 route

    // List identity.
    const std::string& id() const { return name; }
    friend bool operator==(const NetworkInterfaceInfo&, const NetworkInterfaceInfo&) = default;
};

// One getifaddrs entry as the scanner reads it.
struct InterfaceAddressEntry {
    std::string name;
    unsigned flags = 0;                  // IFF_* flags
    bool isIPv4 = false;                 // AF_INET
    std::optional<std::string> address;  // numeric host text; none when it could not be converted
};

// What sysfs tells of one interface.
struct InterfaceKind {
    int hardwareType = -1;  // ARPHRD_* from "type"; -1 when unreadable
    bool wireless = false;  // has "wireless" (or "phy80211")
    bool bridge = false;    // has "bridge"
};

class NetworkInterfaceScanner {
public:
    struct Sources {
        // Every getifaddrs entry; none when getifaddrs fails.
        std::function<std::optional<std::vector<InterfaceAddressEntry>>()> addresses;
        // The interface's kind; none when sysfs knows no such interface.
        std::function<std::optional<InterfaceKind>(const std::string& name)> kind;
        // The text of /proc/net/route; none when unreadable.
        std::function<std::optional<std::string>()> routeTable;
    };

    // The running system's sources.
    static Sources systemSources();

    // The usable IPv4 interfaces, sorted by name, never empty: the single
    // "loopback" record when nothing usable is found.
    static std::vector<NetworkInterfaceInfo> scanIPv4Interfaces();
    static std::vector<NetworkInterfaceInfo> scanIPv4Interfaces(const Sources& sources);

    // {"loopback", "127.0.0.1", "Loopback", "Loopback", none, false}.
    static NetworkInterfaceInfo fallbackRecord();

    // The interface of the default route with the lowest metric in a
    // /proc/net/route text (the first of equals); none without one.
    static std::optional<std::string> primaryInterfaceName(std::string_view routeTable);

    // Whether `a` sorts before `b` by their dot-separated decimal numbers:
    // 10.0.0.3 before 10.0.0.20.
    static bool numericOrder(std::string_view a, std::string_view b);

    // Readable hardware name and type of an interface from its kind, else
    // from its name's prefix.
    static void describe(NetworkInterfaceInfo& record, const std::optional<InterfaceKind>& kind);
};

}  // namespace rudodivo
