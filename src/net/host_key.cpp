/*
 * Reduces a peer's address to a HostKey, so that the addresses one host may use compare as equal,
 * and turns keys into text. IPv4 is held in its IPv6-mapped form, and every address passes through
 * keyOf(), whether it comes from a socket or from text. An IPv4 or link-local key keeps the whole
 * address, other IPv6 keys only the first 64 bits. networkOf() widens a key of the first sort to
 * its network.
 */
#include "net/host_key.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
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
// A link-local address is whole on its link; the link is fe80::/10.
constexpr uint8_t linkLocalHostBits = 128;
constexpr uint8_t linkBits = 10;
// The NAT64 well-known prefix 64:ff9b::/96, before an IPv4 address.
constexpr std::array<uint8_t, 12> nat64Prefix = {0x00, 0x64, 0xFF, 0x9B};

// `key` with the bits past the first `bits` zeroed.
HostKey truncated(HostKey key, uint8_t bits)
{
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        // How many of this byte's bits stay. For 10 bits, byte 0 keeps 8 (mask 0xFF), byte 1 keeps
        // 2 (0xFF00 >> 2 ends in 0xC0) and later bytes keep none.
        const int kept = std::clamp(static_cast<int>(bits) - static_cast<int>(i * 8), 0, 8);
        key.bytes[i] &= static_cast<uint8_t>(0xFF00 >> kept);
    }
    key.prefixBits = bits;
    return key;
}

bool isLinkLocal(const std::array<uint8_t, 16>& bytes)
{
    in6_addr address{};
    std::memcpy(address.s6_addr, bytes.data(), bytes.size());
    return IN6_IS_ADDR_LINKLOCAL(&address);
}

HostKey keyOf(const in_addr& address);

HostKey keyOf(const in6_addr& address, uint32_t scope)
{
    // A NAT64 address is unwrapped first, so that the host gets the same key as over plain IPv4.
    // The call cannot come back here, as the mapped form has another prefix.
    if (std::equal(nat64Prefix.begin(), nat64Prefix.end(), address.s6_addr)) {
        in_addr in4{};
        std::memcpy(&in4, &address.s6_addr[nat64Prefix.size()], sizeof in4);
        return keyOf(in4);
    }
    HostKey key;
    std::memcpy(key.bytes.data(), address.s6_addr, key.bytes.size());
    if (IN6_IS_ADDR_LINKLOCAL(&address)) {
        // The same link-local address can exist on several links, so the interface is part of the
        // key. For other addresses the scope is dropped.
        key.scope = scope;
        return truncated(key, linkLocalHostBits);
    }
    return truncated(key, IN6_IS_ADDR_V4MAPPED(&address) ? ipv4HostBits : ipv6HostBits);
}

HostKey keyOf(const in_addr& address)
{
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xFF;
    mapped.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.s6_addr[12], &address, sizeof address);
    return keyOf(mapped, 0);
}

// The interface a scope names, by its name or its number; none when there
// is no such interface.
std::optional<uint32_t> interfaceOf(const std::string& scope)
{
    // A name wins over a number, so an interface called "7" is found by name first.
    if (const unsigned index = ::if_nametoindex(scope.c_str()); index != 0) {
        return index;
    }
    uint32_t index = 0;
    const char* end = scope.data() + scope.size();
    const auto [last, error] = std::from_chars(scope.data(), end, index);
    // The whole text must be a number above 0: "7x", "0" and an empty scope give none.
    if (error != std::errc{} || last != end || index == 0) {
        return std::nullopt;
    }
    return index;
}

// "%eth0", or "%7" for an interface without a name.
std::string scopeText(uint32_t scope)
{
    char name[IF_NAMESIZE + 1] = {};
    return "%" + (::if_indextoname(scope, name) != nullptr ? std::string(name) : std::to_string(scope));
}

}  // namespace

std::string HostKey::text() const
{
    in6_addr address{};
    std::memcpy(address.s6_addr, bytes.data(), bytes.size());
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        char dotted[INET_ADDRSTRLEN] = {};
        (void)::inet_ntop(AF_INET, &address.s6_addr[12], dotted, sizeof dotted);
        // The stored length counts the 96 mapping bits: a network of 120 bits prints as
        // a.b.c.0/24, while a host of 128 has no suffix.
        return prefixBits >= ipv4HostBits ? std::string(dotted)
                                          : std::string(dotted) + "/" + std::to_string(prefixBits - mappingBits);
    }
    char prefix[INET6_ADDRSTRLEN] = {};
    (void)::inet_ntop(AF_INET6, &address, prefix, sizeof prefix);
    if (!IN6_IS_ADDR_LINKLOCAL(&address) || scope == 0) {
        return std::string(prefix) + "/" + std::to_string(prefixBits);
    }
    const std::string onLink = std::string(prefix) + scopeText(scope);
    // A host reads "fe80::1%eth0", its link "fe80::%eth0/10".
    return prefixBits == linkLocalHostBits ? onLink : onLink + "/" + std::to_string(prefixBits);
}

std::size_t HostKeyHash::operator()(const HostKey& key) const noexcept
{
    const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    // The length is mixed in because a host ending in .0 and its /24 have the same bytes.
    return std::hash<std::string_view>{}(bytes) ^ key.prefixBits ^ std::hash<uint32_t>{}(key.scope);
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
        return keyOf(in6.sin6_addr, in6.sin6_scope_id);
    }
    // Other address families all share the default key.
    return HostKey{};
}

std::optional<HostKey> hostKey(std::string_view numericHost)
{
    // inet_pton() needs a terminated string, which a string_view does not promise.
    std::string text(numericHost);
    in_addr in4{};
    if (::inet_pton(AF_INET, text.c_str(), &in4) == 1) {
        return keyOf(in4);
    }
    std::optional<uint32_t> scope = 0;
    if (const std::size_t percent = text.find('%'); percent != std::string::npos) {
        scope = interfaceOf(text.substr(percent + 1));
        text.resize(percent);
    }
    in6_addr in6{};
    // An unknown scope rejects the text even where keyOf() would ignore the scope. Host names fail
    // here too; nothing is looked up.
    if (!scope || ::inet_pton(AF_INET6, text.c_str(), &in6) != 1) {
        return std::nullopt;
    }
    return keyOf(in6, *scope);
}

HostKey networkOf(const HostKey& host)
{
    // Only IPv4 and link-local hosts have 128 bits. A /64 already is a network, and so is an
    // earlier result (120 or 10 bits), so repeating the call changes nothing.
    if (host.prefixBits != ipv4HostBits) {
        return host;
    }
    return isLinkLocal(host.bytes) ? truncated(host, linkBits) : truncated(host, ipv4NetworkBits);
}

std::string hostKeyText(std::string_view host)
{
    const std::optional<HostKey> key = hostKey(host);
    // Text that is not a numeric address comes back unchanged.
    return key ? key->text() : std::string(host);
}

std::string networkKeyText(std::string_view host)
{
    const std::optional<HostKey> key = hostKey(host);
    return key ? networkOf(*key).text() : std::string(host);
}

}  // namespace rudodivo
