#pragma once

// Peer address texts of the socket wire and their conversion to and from
// socket addresses.
//
//   IPv4 (AF_INET)            10.0.0.7:49152
//   IPv6 (AF_INET6)           2001:db8::5.4000, fe80::1%eth0.49152
//   IPv4-mapped IPv6          ::ffff:10.0.0.7.49152
//
// The dual-stack socket receives every IPv4 peer in the mapped form, so the
// plain IPv4 form only occurs for AF_INET socket addresses.

#include <sys/socket.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rudodivo {

struct PeerAddress final {
    PeerAddress() = delete;

    // The peer address text of a socket address; "" for a family other than
    // AF_INET and AF_INET6. A scoped IPv6 address gets "%" and the interface
    // name only when it is link-local (fe80…) and the scope names an interface.
    static std::string text(const sockaddr_storage& address);

    // The host part of a socket address without its port: an IPv4 address
    // dotted ("10.0.0.7"), also when it arrives in the mapped IPv6 form; an
    // IPv6 address in its text form, with "%" and the interface name when it
    // is a scoped link-local one. "" for other families.
    static std::string hostText(const sockaddr_storage& address);

    // The socket address of a peer address text, or none when the text is not
    // one. Numeric only: no name is ever looked up. An unknown interface name
    // gives scope 0.
    static std::optional<sockaddr_storage> storage(std::string_view text);

    // The host part of a peer address text, its port removed: "10.0.0.7" for
    // "10.0.0.7:49152", "::ffff:10.0.0.7" for "::ffff:10.0.0.7.49152",
    // "fe80::1%eth0" for "fe80::1%eth0.49152". A text without a port
    // separator comes back whole. A view into `text`; nothing is looked up.
    static std::string_view hostText(std::string_view text);

    // The destination to hand to sendto on a dual-stack IPv6 socket: an IPv4
    // address becomes ::ffff:a.b.c.d with the same port; others are unchanged.
    static sockaddr_storage dualStackDestination(const sockaddr_storage& address);

    // The length to pass with the address: that of sockaddr_in6 for AF_INET6,
    // of sockaddr_in otherwise.
    static socklen_t length(const sockaddr_storage& address);
};

// The text of a zero-terminated character buffer: its bytes before the first
// zero (all of them when there is none), as UTF-8 with each invalid sequence
// replaced by U+FFFD.
std::string stringFromCBuffer(std::span<const char> buffer);

}  // namespace rudodivo
