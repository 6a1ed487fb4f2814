#pragma once

// Where a wire sends to one peer, worked out once (MediaWire::route) and then
// carried by that peer's outbound datagrams, so that a steady sender costs
// the wire no look-up of the peer's text per datagram.
//
// A route is a hint the wire checks, never an order it follows: the wire
// uses it only while the generation it was resolved at is still the wire's
// (every peer forgotten, and every replacement of the socket, moves the
// generation on), and otherwise looks the datagram's address text up as it
// would without a route. A route travels only with the address text it was
// resolved for: its lane is that text's lane, which keeps every datagram for
// one peer on one writer lane in order.
//
// A plain value: copied freely, read on any thread.

#include <netinet/in.h>

#include <cstdint>

namespace rudodivo {

struct PeerRoute {
    // Where the wire's socket sends to (a dual-stack IPv6 socket address).
    sockaddr_in6 destination{};
    // The wire's generation when resolved; 0 for no route.
    uint64_t generation = 0;
    // The writer lane of the address text.
    uint8_t lane = 0;

    bool empty() const { return generation == 0; }
};

}  // namespace rudodivo
