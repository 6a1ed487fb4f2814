#pragma once

// The key under which the control plane counts a peer's open connections:
// an IPv4 host by its address (also when the dual-stack listener receives it
// in the mapped IPv6 form), an IPv6 host by its /64 prefix. A single
// machine is usually handed a whole /64 and may pick any address in it, so
// counting IPv6 addresses one by one would give it 2^64 allowances.

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace rudodivo {

struct ConnectionHostKey {
    // IPv4 in the mapped IPv6 form; IPv6 with the interface half zeroed;
    // all zero for other families.
    std::array<uint8_t, 16> bytes{};

    friend bool operator==(const ConnectionHostKey&, const ConnectionHostKey&) = default;
};

struct ConnectionHostKeyHash {
    std::size_t operator()(const ConnectionHostKey& key) const noexcept;
};

ConnectionHostKey connectionHostKey(const sockaddr_storage& peer);

}  // namespace rudodivo
