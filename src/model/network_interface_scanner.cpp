/*
 * Turns three readings of the system, the address list, each interface's kind and the route table,
 * into a sorted list with one labelled record per interface. A scan first takes the primary
 * interface's name from the route text, then walks the address entries, drops the unusable ones
 * and labels the rest. Sorting does the choosing: it puts an interface's preferred address first,
 * and the pass after it keeps only the first record of each name.
 */
#include "model/network_interface_scanner.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

#include "base/utf8.h"

namespace rudodivo {

namespace {

// RTF_UP of the route table's flags column.
constexpr unsigned long routeUpFlag = 0x1;

std::optional<std::vector<InterfaceAddressEntry>> systemInterfaceAddresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::vector<InterfaceAddressEntry> entries;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        InterfaceAddressEntry entry;
        entry.name = item->ifa_name != nullptr ? item->ifa_name : "";
        entry.flags = item->ifa_flags;
        // An interface without an address has a null ifa_addr, so the pointer is tested before its
        // family is read.
        entry.isIPv4 = item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET;
        if (entry.isIPv4) {
            char host[NI_MAXHOST] = {};
            // NI_NUMERICHOST keeps this to formatting, with no name lookup. When it fails the
            // address stays empty and the scan skips the entry.
            if (::getnameinfo(item->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) ==
                0) {
                entry.address = repairedUtf8(std::string_view(host));
            }
        }
        entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return entries;
}

std::optional<InterfaceKind> sysfsInterfaceKind(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path("/sys/class/net") / name;
    std::error_code error;
    // An empty name would leave /sys/class/net itself and a slash could lead to another folder, so
    // both are refused before the disk is asked.
    if (name.empty() || name.find('/') != std::string::npos || !std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    InterfaceKind kind;
    std::ifstream typeFile(folder / "type");
    // A failed read can leave 0 in the field, which is a hardware type of its own, so -1 is put
    // back.
    if (!(typeFile >> kind.hardwareType)) {
        kind.hardwareType = -1;
    }
    kind.wireless =
        std::filesystem::exists(folder / "wireless", error) || std::filesystem::exists(folder / "phy80211", error);
    kind.bridge = std::filesystem::exists(folder / "bridge", error);
    return kind;
}

std::optional<std::string> procRouteTable()
{
    std::ifstream file("/proc/net/route");
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool isLinkLocal(const std::string& address)
{
    return address.rfind("169.254.", 0) == 0;
}

// Dot-separated parts read as signed 64-bit decimals; empty and unreadable
// parts are dropped.
std::vector<std::int64_t> dottedNumbers(std::string_view text)
{
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // Without a further dot, end is clamped to the text's size and start then passes it, which
    // ends the loop: "10.7" gives 0 to 2, 3 to 4, then start 5.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        std::int64_t value = 0;
        const auto [rest, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character it cannot use, so the end is compared too: "12a"
        // is dropped, not read as 12.
        if (!part.empty() && error == std::errc() && rest == part.data() + part.size()) {
            numbers.push_back(value);
        }
        start = end + 1;
    }
    return numbers;
}

bool sortsBefore(const NetworkInterfaceInfo& a, const NetworkInterfaceInfo& b)
{
    if (a.name != b.name) {
        return a.name < b.name;
    }
    // When just one of the two is link-local the other goes first, so a 169.254 address is chosen
    // only when the interface has no other usable one.
    if (isLinkLocal(a.address) != isLinkLocal(b.address)) {
        return isLinkLocal(b.address);
    }
    return NetworkInterfaceScanner::numericOrder(a.address, b.address);
}

}  // namespace

NetworkInterfaceScanner::Sources NetworkInterfaceScanner::systemSources()
{
    return Sources{systemInterfaceAddresses, sysfsInterfaceKind, procRouteTable};
}

NetworkInterfaceInfo NetworkInterfaceScanner::fallbackRecord()
{
    return NetworkInterfaceInfo{"loopback", "127.0.0.1", "Loopback", "Loopback", std::nullopt, false};
}

std::vector<NetworkInterfaceInfo> NetworkInterfaceScanner::scanIPv4Interfaces()
{
    return scanIPv4Interfaces(systemSources());
}

std::vector<NetworkInterfaceInfo> NetworkInterfaceScanner::scanIPv4Interfaces(const Sources& sources)
{
    const std::optional<std::string> routes = sources.routeTable ? sources.routeTable() : std::nullopt;
    const std::optional<std::string> primary = routes ? primaryInterfaceName(*routes) : std::nullopt;
    const auto entries = sources.addresses ? sources.addresses() : std::nullopt;
    std::vector<NetworkInterfaceInfo> records;
    for (const InterfaceAddressEntry& entry : entries.value_or(std::vector<InterfaceAddressEntry>{})) {
        if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_LOOPBACK) != 0 || !entry.isIPv4 || !entry.address) {
            continue;
        }
        NetworkInterfaceInfo record{entry.name,   *entry.address, std::nullopt,
                                    std::nullopt, std::nullopt,   primary && *primary == entry.name};
        describe(record, sources.kind ? sources.kind(entry.name) : std::nullopt);
        records.push_back(std::move(record));
    }
    std::stable_sort(records.begin(), records.end(), sortsBefore);
    std::vector<NetworkInterfaceInfo> kept;
    for (NetworkInterfaceInfo& record : records) {
        if (kept.empty() || kept.back().name != record.name) {
            kept.push_back(std::move(record));
        }
    }
    if (kept.empty()) {
        kept.push_back(fallbackRecord());
    }
    return kept;
}

void NetworkInterfaceScanner::describe(NetworkInterfaceInfo& record, const std::optional<InterfaceKind>& kind)
{
    auto set = [&record](const char* hardware, const char* type) {
        record.hardwareName = hardware;
        record.interfaceTypeName = type;
    };
    // Wi-Fi and bridge interfaces usually report the Ethernet hardware type as well, so these two
    // marks are tested before it.
    if (kind && kind->wireless) {
        return set("Wi-Fi", "Wi-Fi");
    }
    if (kind && kind->bridge) {
        return set("Bridge", "Bridge");
    }
    if (kind) {
        switch (kind->hardwareType) {
        case ARPHRD_ETHER:
            return set("Ethernet", "Ethernet");
        case ARPHRD_NONE:
            return set("Tunnel", "Tunnel");
        case ARPHRD_PPP:
            return set("PPP", "PPP");
        case ARPHRD_SIT:
            return set("6to4", "6to4");
        default:
            break;
        }
    }
    const std::string& name = record.name;
    if (name.rfind("en", 0) == 0) {
        record.hardwareName = "Network Interface";
    } else if (name.rfind("bridge", 0) == 0 || name.rfind("br", 0) == 0) {
        set("Bridge", "Bridge");
    } else if (name.rfind("tun", 0) == 0 || name.rfind("utun", 0) == 0) {
        set("Tunnel", "Tunnel");
    } else {
        record.hardwareName = name;
    }
}

std::optional<std::string> NetworkInterfaceScanner::primaryInterfaceName(std::string_view routeTable)
{
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line);  // the column header
    std::optional<std::string> best;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned long flags = 0;
        long refCount = 0, use = 0, metric = 0;
        // Only the flags are hexadecimal. Without the switch back to decimal a metric of 100 would
        // be read as 256. A line with a missing or unreadable field is skipped whole.
        if (!(fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        if (destination == "00000000" && mask == "00000000" && (flags & routeUpFlag) != 0 && metric < bestMetric) {
            best = name;
            bestMetric = metric;
        }
    }
    return best;
}

bool NetworkInterfaceScanner::numericOrder(std::string_view a, std::string_view b)
{
    const std::vector<std::int64_t> left = dottedNumbers(a);
    const std::vector<std::int64_t> right = dottedNumbers(b);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

}  // namespace rudodivo
