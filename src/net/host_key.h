#pragma once

// The keys under which the limits on remote peers count them, made from the
// binary address. A host is an IPv4 address (also one that a dual-stack
// socket delivers in the IPv4-mapped IPv6 form), or the /64 of an IPv6
// address: one network's holder may pick any of its 2^64 addresses, so
// counting them one by one would give it 2^64 allowances. A host's network,
// for the limits that give each network a fair share, is the /24 of an IPv4
// address and the /64 of an IPv6 one. An address of the NAT64 prefix
// 64:ff9b::/96 is the IPv4 host it carries. A link-local IPv6 address is a
// host of its own on its interface, as everyone on a link shares its /64;
// its network is the link.
//
// Tables keyed by text use the key's text: "192.0.2.7" for an IPv4 host,
// "192.0.2.0/24" for its network, "2001:db8:1:2::/64" for an IPv6 host and
// its network, "fe80::1%eth0" for a link-local host and "fe80::%eth0/10"
// for its link (the interface's number when it has no name).

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rudodivo {

struct HostKey {
    // The address in the IPv6 form (an IPv4 one mapped) with the bits past
    // the prefix zeroed; all zero for a socket address of another family.
    std::array<uint8_t, 16> bytes{};
    // Leading bits of `bytes` that name the host or network: 128 for an
    // IPv4 host, 120 for its /24, 64 for an IPv6 /64, 128 for a link-local
    // host and 10 for its link.
    uint8_t prefixBits = 0;
    // The interface of a link-local host or link; 0 for every other key.
    uint32_t scope = 0;

    friend auto operator<=>(const HostKey&, const HostKey&) = default;

    std::string text() const;
};

struct HostKeyHash {
    std::size_t operator()(const HostKey& key) const noexcept;
};

// The host of an IPv4 or IPv6 socket address; one key, all zero, for every
// other family.
HostKey hostKey(const sockaddr_storage& peer);

// The host of a numeric address ("192.0.2.7", "::ffff:192.0.2.7",
// "2001:db8::5", "fe80::1%eth0", "fe80::1%2"); none for any other text (a
// name, an address on an interface there is no such).
std::optional<HostKey> hostKey(std::string_view numericHost);

// The network of a host: an IPv4 host's /24, a link-local host's link; an
// IPv6 host is its /64 already.
HostKey networkOf(const HostKey& host);

// The text of a numeric host's key, and of its network's key; the text
// itself when it is no numeric address.
std::string hostKeyText(std::string_view host);
std::string networkKeyText(std::string_view host);

}  // namespace rudodivo
