#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/bridge_route.h"

namespace rudodivo::link {

// Where a known endpoint stands: `checking` until the client confirms its
// handshake. The transport itself never sets `ready` or `failed`; the route
// treats `ready` like `checking` and `failed` like a gone endpoint.
enum class EndpointState {
    checking,
    ready,
    handshakeConfirmed,
    failed
};

// The transport's known endpoints, by endpoint key, with their state and
// how they became known. An endpoint that only sent a datagram (unsolicited)
// is known but is no default send target until the client adds it or
// confirms its handshake, so a spoofed datagram cannot redirect what the
// transport sends; unsolicited, unconfirmed endpoints are capped, the oldest
// forgotten first. Not thread-safe: the transport guards it with its
// receive-state lock.
class EndpointTable {
public:
    // A console links to a handful of peers; endpoints that only sent a
    // datagram wait here for the client's handshake. More than this many at
    // once is a flood, whose oldest entries are dropped.
    static constexpr size_t maxUnsolicitedEndpoints = 64;

    // The client added the endpoint: unknown or failed becomes checking
    // (true: its retry schedule starts); any other state is kept.
    bool addByClient(const std::string& key);
    struct Noted {
        bool isNew = false;                    // it was unknown and is now checking
        std::optional<std::string> forgotten;  // the oldest unsolicited endpoint, forgotten to make room
    };
    // A datagram came from the endpoint.
    Noted noteDatagramFrom(const std::string& key);
    // Sets a known endpoint's state; false (nothing done) when unknown.
    bool setState(const std::string& key, EndpointState state);
    void remove(const std::string& key);
    void clear();

    std::optional<EndpointState> state(const std::string& key) const;
    bool empty() const { return records_.empty(); }
    size_t size() const { return records_.size(); }
    // Every known key, ascending.
    std::vector<std::string> allKeys() const;
    // The targets of a send without an explicit set, ascending: endpoints
    // the client added and endpoints whose handshake was confirmed.
    std::vector<std::string> defaultTargets() const;
    // direct when any is confirmed; checking when any is checking or ready,
    // or when the table is empty and the socket is open; else disconnected.
    BridgeRoute aggregatedRoute(bool socketOpen) const;
    // Unsolicited endpoints forgotten to make room so far.
    uint64_t forgottenCount() const { return forgotten_; }

private:
    struct Record {
        EndpointState state = EndpointState::checking;
        bool addedByClient = false;
    };

    std::map<std::string, Record> records_;
    std::set<std::string> unsolicitedPending_;
    std::deque<std::string> unsolicitedOrder_;
    uint64_t forgotten_ = 0;
};

}  // namespace rudodivo::link
