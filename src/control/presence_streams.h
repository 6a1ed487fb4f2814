#pragma once

// The open presence streams of one control plane: for each its connection,
// viewer, remote host and sealing session; the open streams per host; and
// the admission limits (256 in all, 8 per host), which bound the work of
// sealing every message once per stream.
//
// A plain value without locking: the control plane keeps it under its lock.
// A stream is known by the identity of its connection object.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_connection.h"
#include "control/presence_outbox.h"
#include "control_messages/control_seal.h"

namespace rudodivo {

class PresenceStreams {
public:
    static constexpr std::size_t maxStreams = 256;
    static constexpr int maxStreamsPerHost = 8;

    using Id = const ControlConnection*;

    struct Stream {
        std::shared_ptr<ControlConnection> connection;
        std::string username;
        std::string host;
        // Seals this stream's events; its send sequence counts them.
        ControlSeal::ServerSession session;
        // Its messages not yet written, bounded.
        PresenceOutbox outbox;
    };

    // Whether one more stream may open from `host`.
    bool admits(const std::string& host) const;

    // Registers an admitted stream and counts it for its host.
    void add(std::shared_ptr<ControlConnection> connection, ControlSeal::ServerSession session, std::string username,
             std::string host);

    // Forgets the stream; gives its host when one was removed. Its host's
    // count stays until lowerHostCount(): a stream that just closed still
    // counts for a moment.
    std::optional<std::string> remove(Id id);
    void lowerHostCount(const std::string& host);

    // Every stream, taken out; the per-host counts stay until
    // clearHostCounts().
    std::vector<Stream> takeAll();
    void clearHostCounts() { countByHost_.clear(); }

    bool empty() const { return streams_.empty(); }
    std::size_t size() const { return streams_.size(); }
    int countFor(const std::string& host) const;
    Stream* find(Id id);

    // In a fixed order (by identity).
    std::map<Id, Stream>& all() { return streams_; }

private:
    std::map<Id, Stream> streams_;
    std::map<std::string, int> countByHost_;
};

}  // namespace rudodivo
