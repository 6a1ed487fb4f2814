/*
 * Converts between socket addresses and the text that names a peer. Formatting builds the host
 * part first and then appends the port behind a separator that depends on the family; parsing
 * finds that separator, splits there and lets the host's own form choose the family. Failure
 * travels as an empty string when formatting and as an empty optional when parsing. The functions
 * share no state, and ports are in host order only as text.
 */
#include "net/peer_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace rudodivo {

namespace {

constexpr std::string_view linkLocalPrefix = "fe80";

// Where the port begins, less one: the IPv6 form separates the port with the
// last "." after a ":", the IPv4 form with the last ":"; npos when neither.
std::size_t portSeparator(std::string_view text)
{
    const std::size_t lastDot = text.rfind('.');
    if (lastDot != std::string_view::npos && text.substr(0, lastDot).find(':') != std::string_view::npos) {
        return lastDot;
    }
    return text.rfind(':');
}

std::string ipv6Host(const sockaddr_in6& address)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &address.sin6_addr, buffer, sizeof buffer) == nullptr) {
        return {};
    }
    std::string text = stringFromCBuffer(buffer);
    // The prefix test works on the text inet_ntop wrote, which is in lower case. The name is
    // needed because the same link-local address can exist on several interfaces; if the lookup
    // fails, the address stands without a suffix.
    if (address.sin6_scope_id != 0 && text.starts_with(linkLocalPrefix)) {
        char name[IF_NAMESIZE + 1] = {};
        if (if_indextoname(address.sin6_scope_id, name) != nullptr) {
            text += '%';
            text += stringFromCBuffer(name);
        }
    }
    return text;
}

std::string ipv4Host(const in_addr& address)
{
    char buffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, buffer, sizeof buffer) == nullptr) {
        return {};
    }
    return stringFromCBuffer(buffer);
}

std::string ipv6Text(const sockaddr_in6& address)
{
    std::string text = ipv6Host(address);
    // An empty host must stay empty: adding the port would turn a failure into a text such as
    // ".4000".
    if (text.empty()) {
        return text;
    }
    text += '.';
    text += std::to_string(ntohs(address.sin6_port));
    return text;
}

std::string ipv4Text(const sockaddr_in& address)
{
    std::string text = ipv4Host(address.sin_addr);
    if (text.empty()) {
        return text;
    }
    text += ':';
    text += std::to_string(ntohs(address.sin_port));
    return text;
}

std::optional<uint16_t> parsePort(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    // Digits only, so signs and spaces are refused before the conversion.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Catches values beyond 16 bits: "65535" passes, "65536" gives result_out_of_range and so
    // none. Port 0 is accepted.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::string stringFromCBuffer(std::span<const char> buffer)
{
    // The search is bounded by the buffer's size, so a buffer without a terminator is not read
    // past its end.
    const void* zero = std::memchr(buffer.data(), 0, buffer.size());
    const std::size_t length =
        zero == nullptr ? buffer.size() : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer.data());
    return repairedUtf8(std::string_view(buffer.data(), length));
}

std::string PeerAddress::text(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        // Copied out instead of cast, which avoids reading the storage through a pointer to
        // another type.
        std::memcpy(&in6, &address, sizeof in6);
        return ipv6Text(in6);
    }
    if (address.ss_family == AF_INET) {
        sockaddr_in in4{};
        std::memcpy(&in4, &address, sizeof in4);
        return ipv4Text(in4);
    }
    return {};
}

std::string PeerAddress::hostText(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        // Unwrapped here, unlike in text(), so a host reads the same whichever socket family
        // reported it.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            in_addr in4{};
            std::memcpy(&in4, in6.sin6_addr.s6_addr + 12, sizeof in4);
            return ipv4Host(in4);
        }
        return ipv6Host(in6);
    }
    if (address.ss_family == AF_INET) {
        sockaddr_in in4{};
        std::memcpy(&in4, &address, sizeof in4);
        return ipv4Host(in4.sin_addr);
    }
    return {};
}

std::string_view PeerAddress::hostText(std::string_view text)
{
    const std::size_t separator = portSeparator(text);
    return separator == std::string_view::npos ? text : text.substr(0, separator);
}

std::optional<sockaddr_storage> PeerAddress::storage(std::string_view text)
{
    const std::size_t separator = portSeparator(text);
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint16_t> port = parsePort(text.substr(separator + 1));
    if (!port) {
        return std::nullopt;
    }
    std::string host(text.substr(0, separator));
    uint32_t scope = 0;
    // The interface name must come off before inet_pton, which does not take a "%" suffix.
    if (const std::size_t percent = host.rfind('%'); percent != std::string::npos) {
        const std::string interfaceName = host.substr(percent + 1);
        scope = if_nametoindex(interfaceName.c_str());
        host.resize(percent);
    }

    sockaddr_storage result{};
    if (host.find(':') != std::string::npos) {
        sockaddr_in6 in6{};
        if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) != 1) {
            return std::nullopt;
        }
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(*port);
        in6.sin6_flowinfo = 0;
        in6.sin6_scope_id = scope;
        std::memcpy(&result, &in6, sizeof in6);
        return result;
    }
    sockaddr_in in4{};
    if (inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1) {
        return std::nullopt;
    }
    in4.sin_family = AF_INET;
    in4.sin_port = htons(*port);
    std::memcpy(&result, &in4, sizeof in4);
    return result;
}

sockaddr_storage PeerAddress::dualStackDestination(const sockaddr_storage& address)
{
    if (address.ss_family != AF_INET) {
        return address;
    }
    sockaddr_in in4{};
    std::memcpy(&in4, &address, sizeof in4);
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    // Both fields are in network order, so the port is copied without conversion.
    in6.sin6_port = in4.sin_port;
    in6.sin6_flowinfo = 0;
    in6.sin6_addr.s6_addr[10] = 0xFF;
    in6.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&in6.sin6_addr.s6_addr[12], &in4.sin_addr, 4);
    in6.sin6_scope_id = 0;
    sockaddr_storage result{};
    std::memcpy(&result, &in6, sizeof in6);
    return result;
}

socklen_t PeerAddress::length(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? static_cast<socklen_t>(sizeof(sockaddr_in6))
                                         : static_cast<socklen_t>(sizeof(sockaddr_in));
}

}  // namespace rudodivo
