#pragma once

// The interface between the media server and the datagram transport that
// carries the media protocol. Everything above the wire names a peer by its
// peer address text (see peer_address.h) and hands that same text back when
// it sends.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/peer_route.h"

namespace rudodivo {

using Bytes = std::vector<uint8_t>;
using PeerSet = std::unordered_set<std::string>;

// One received datagram with its sender's peer address text.
struct InboundDatagram {
    Bytes datagram;
    std::string address;
};

// One datagram to send, with the wire's route to its peer when the sender
// has one (see peer_route.h): the address text stays right either way.
struct OutboundDatagram {
    OutboundDatagram() = default;
    OutboundDatagram(std::string peer, Bytes bytes, PeerRoute via = {})
        : address(std::move(peer)), datagram(std::move(bytes)), route(via)
    {
    }

    std::string address;
    Bytes datagram;
    PeerRoute route;
};

// How many datagrams of a batch the wire took, and how many it refused at once.
struct SendResult {
    int sent = 0;
    int lost = 0;

    friend bool operator==(const SendResult&, const SendResult&) = default;
};

// Implemented only by classes with identity; the engine keeps a reference.
// Every member may be called from several threads at once, and every callback
// may be called on any of the wire's threads or on its delivery queue.
class MediaWire {
public:
    using DatagramHandler = std::function<void(Bytes datagram, const std::string& address)>;
    // The handler reads the batch in place and may move datagrams out of it;
    // the wire keeps the batch's storage when it returns and reuses it.
    using DatagramBatchHandler = std::function<void(std::vector<InboundDatagram>& batch)>;
    using LostHandler = std::function<void(const std::string& reason)>;
    using EstablishedPeersHandler = std::function<PeerSet()>;

    virtual ~MediaWire() = default;

    // The bound UDP port in host order (the system's choice when 0 was asked for).
    virtual uint16_t port() const = 0;

    // Every received datagram is reported once, through the batch handler when
    // one is set, else through the single-datagram handler.
    virtual void setOnDatagram(DatagramHandler handler) = 0;
    virtual void setOnDatagramBatch(DatagramBatchHandler handler) = 0;
    // Called when the wire can no longer receive, with a readable reason.
    virtual void setOnLost(LostHandler handler) = 0;
    // Tells established peers from anonymous ones, for wires that need it.
    virtual void setEstablishedPeers(EstablishedPeersHandler handler) = 0;

    // Queues one datagram for the peer and returns without waiting for the network.
    virtual void send(Bytes datagram, const std::string& address) = 0;
    // Queues a batch; `lost` counts the datagrams refused at once.
    virtual SendResult send(std::vector<OutboundDatagram> batch) = 0;
    // Queues a batch as send(batch) does, taking the datagrams out of
    // `batch`, and leaves there instead datagrams whose storage the wire is
    // done with (sent by earlier calls, and any it refused now) for the
    // caller to refill: a caller that reuses them (OutboundDatagramPool)
    // allocates nothing per datagram once warmed up. It never gives back
    // more datagrams than `batch` held, so `batch` never grows. A wire
    // without a pool of its own leaves `batch` empty.
    virtual SendResult sendReturning(std::vector<OutboundDatagram>& batch)
    {
        const SendResult result = send(std::move(batch));
        batch.clear();
        return result;
    }

    // The route this wire's datagrams for `address` may carry; empty when
    // the wire does not know the peer, or keeps no routes (the default).
    virtual PeerRoute route(const std::string& address) const
    {
        (void)address;
        return {};
    }
    // The generation of the routes route() resolves now: a route of any
    // other is stale, and the wire will not use it. 0 for a wire without
    // routes.
    virtual uint64_t routeGeneration() const { return 0; }

    // Closes and reopens the transport on the same port. Throws BindError.
    virtual void rebind() = 0;
    // Closes the transport for good and drops the per-peer state.
    virtual void stop() = 0;

    // Peers the wire keeps state for.
    virtual int flowCount() const = 0;
    // Of those, the ones not in `established`.
    virtual int anonymousFlowCount(const PeerSet& established) const = 0;
    // Forgets peers outside `established` known for longer than `olderThanSeconds`.
    virtual void reapAnonymousFlows(double olderThanSeconds, const PeerSet& established) = 0;
};

}  // namespace rudodivo
