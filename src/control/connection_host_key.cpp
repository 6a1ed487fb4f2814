/*
 * Reduces a peer's socket address to a 16-byte key and hashes that key for use in unordered
 * containers. IPv4 peers get the same key whichever socket family reported them.
 */
#include "control/connection_host_key.h"

#include <netinet/in.h>

#include <cstring>
#include <string_view>

namespace rudodivo {

namespace {

// The first 64 bits of an IPv6 address name its network; the rest is the
// interface the host chose.
constexpr std::size_t prefixBytes = 8;

bool isMappedIPv4(const in6_addr& address)
{
    static constexpr uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address.s6_addr, mappedPrefix, sizeof mappedPrefix) == 0;
}

}  // namespace

std::size_t ConnectionHostKeyHash::operator()(const ConnectionHostKey& key) const noexcept
{
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
}

ConnectionHostKey connectionHostKey(const sockaddr_storage& peer)
{
    ConnectionHostKey key;
    if (peer.ss_family == AF_INET) {
        sockaddr_in in4{};
        std::memcpy(&in4, &peer, sizeof in4);
        // Bytes 0 to 9 are already zero, so these two complete the mapped prefix.
        key.bytes[10] = 0xFF;
        key.bytes[11] = 0xFF;
        std::memcpy(key.bytes.data() + 12, &in4.sin_addr, 4);
    } else if (peer.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &peer, sizeof in6);
        const bool mapped = isMappedIPv4(in6.sin6_addr);
        // A mapped address needs all 16 bytes: its first 8 are zero, so copying only the prefix
        // would put every such IPv4 host under one key.
        std::memcpy(key.bytes.data(), in6.sin6_addr.s6_addr, mapped ? key.bytes.size() : prefixBytes);
    }
    return key;
}

}  // namespace rudodivo
