#include "net/host_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace rudodivo {

namespace {

// The first 64 bits of an IPv6 address name its network; the rest is the
// interface the host chose.
constexpr uint8_t ipv6HostBits = 64;
// An IPv4 address is the last 32 bits of its mapped form.
constexpr uint8_t mappingBits = 96;
constexpr uint8_t ipv4HostBits = 128;
// An IPv4 host's network: its /24.
constexpr uint8_t ipv4NetworkBits = mappingBits + 24;

// `key` with the bits past the first `bits` zeroed.
HostKey truncated(HostKey key, uint8_t bits)
{
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        const int kept = std::clamp(static_cast<int>(bits) - static_cast<int>(i * 8), 0, 8);
        key.bytes[i] &= static_cast<uint8_t>(0xFF00 >> kept);
    }
    key.prefixBits = bits;
    return key;
}

HostKey keyOf(const in6_addr& address)
{
    HostKey key;
    std::memcpy(key.bytes.data(), address.s6_addr, key.bytes.size());
    return truncated(key, IN6_IS_ADDR_V4MAPPED(&address) ? ipv4HostBits : ipv6HostBits);
}

HostKey keyOf(const in_addr& address)
{
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xFF;
    mapped.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.s6_addr[12], &address, sizeof address);
    return keyOf(mapped);
}

}  // namespace

std::string HostKey::text() const
{
    in6_addr address{};
    std::memcpy(address.s6_addr, bytes.data(), bytes.size());
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        char dotted[INET_ADDRSTRLEN] = {};
        (void)::inet_ntop(AF_INET, &address.s6_addr[12], dotted, sizeof dotted);
        return prefixBits >= ipv4HostBits ? std::string(dotted)
                                          : std::string(dotted) + "/" + std::to_string(prefixBits - mappingBits);
    }
    char prefix[INET6_ADDRSTRLEN] = {};
    (void)::inet_ntop(AF_INET6, &address, prefix, sizeof prefix);
    return std::string(prefix) + "/" + std::to_string(prefixBits);
}

std::size_t HostKeyHash::operator()(const HostKey& key) const noexcept
{
    const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    return std::hash<std::string_view>{}(bytes) ^ key.prefixBits;
}

HostKey hostKey(const sockaddr_storage& peer)
{
    if (peer.ss_family == AF_INET) {
        sockaddr_in in4{};
        std::memcpy(&in4, &peer, sizeof in4);
        return keyOf(in4.sin_addr);
    }
    if (peer.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &peer, sizeof in6);
        return keyOf(in6.sin6_addr);
    }
    return HostKey{};
}

std::optional<HostKey> hostKey(std::string_view numericHost)
{
    const std::string text(numericHost);
    in_addr in4{};
    if (::inet_pton(AF_INET, text.c_str(), &in4) == 1) {
        return keyOf(in4);
    }
    in6_addr in6{};
    if (::inet_pton(AF_INET6, text.c_str(), &in6) == 1) {
        return keyOf(in6);
    }
    return std::nullopt;
}

HostKey networkOf(const HostKey& host)
{
    return host.prefixBits == ipv4HostBits ? truncated(host, ipv4NetworkBits) : host;
}

std::string hostKeyText(std::string_view host)
{
    const std::optional<HostKey> key = hostKey(host);
    return key ? key->text() : std::string(host);
}

std::string networkKeyText(std::string_view host)
{
    const std::optional<HostKey> key = hostKey(host);
    return key ? networkOf(*key).text() : std::string(host);
}

}  // namespace rudodivo
