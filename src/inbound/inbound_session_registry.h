#pragma once

// The engine's inbound sessions by session identifier, under one short lock
// of their own (the inbound registry lock, taken after the engine's network
// and mix locks, never before). It turns the dispatcher's accepted audio and
// parity into lane work for the right session, and builds the flush work of
// the sessions that wait on a missing frame for the 10 ms maintenance timer.
//
// Any thread. Removing a session does not deactivate it: the caller does that
// once the session is out of every registry and its locks are released.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"

namespace rudodivo {

class InboundSessionRegistry {
public:
    // Adds the session, replacing one with the same identifier (returned).
    std::shared_ptr<InboundMediaSession> insert(std::shared_ptr<InboundMediaSession> session);
    // Takes the session out; none when it was not there.
    std::shared_ptr<InboundMediaSession> remove(std::uint64_t sessionID);
    // The session with this identifier when it belongs to `user`.
    std::shared_ptr<InboundMediaSession> find(std::uint64_t sessionID, std::string_view user) const;
    std::vector<std::shared_ptr<InboundMediaSession>> sessions() const;
    std::size_t size() const;
    // Counters by user name (one session per user is the rule; where two
    // exist the one with the higher identifier wins).
    std::map<std::string, InboundMediaSession::Snapshot> snapshotsByUser() const;

    // Lane work for an accepted audio frame or parity payload; none when the
    // registry has no such session of that user.
    std::optional<InboundMediaWork> audioWork(std::uint64_t sessionID, std::string_view user,
                                              std::vector<std::uint8_t> opus, std::int64_t position,
                                              double arrivalSeconds, bool keyed) const;
    std::optional<InboundMediaWork> parityWork(std::uint64_t sessionID, std::string_view user,
                                               std::vector<std::uint8_t> payload, double arrivalSeconds) const;
    // One flush job per session (active or not) that waits on a missing
    // frame (InboundMediaSession::awaitsFlush), never stale; a session with
    // no gap has nothing a flush could settle.
    std::vector<InboundLaneExecutor::Job> flushJobs(double arrivalSeconds) const;

private:
    using Sessions = std::vector<std::shared_ptr<InboundMediaSession>>;
    // The index where the session with `sessionID` is or would go.
    std::size_t slot(std::uint64_t sessionID) const;
    // Whether the session at index `at` is the one with `sessionID`.
    bool holds(std::size_t at, std::uint64_t sessionID) const;

    mutable std::mutex lock_;
    // By ascending identifier, in one block: a look-up per datagram is a
    // binary search and the maintenance pass a linear walk, neither chasing
    // tree nodes; only a sign-in or sign-out moves the entries after it.
    Sessions sessions_;  // (lock_)
    // The identifiers of sessions_, index for index: the binary search reads
    // these few contiguous lines instead of one session object per step.
    std::vector<std::uint64_t> ids_;  // (lock_)
    // Each session's awaitsFlush byte, index for index: the maintenance
    // pass reads these packed bytes, not a line of every session object.
    std::vector<const std::atomic<std::uint8_t>*> waitCells_;  // (lock_)
};

// The 10 ms maintenance pass, run by the engine's timer on its serial queue
// "rudodivo.inbound.maintenance": queues a flush of every session waiting on
// a missing frame on its lane (replacing a flush batch that has not started
// yet). `nowSeconds` is the engine clock. Holds the registry's lock only
// while it picks those sessions.
void flushExpiredUplinks(const InboundSessionRegistry& registry, InboundLaneExecutor& lanes, double nowSeconds);

}  // namespace rudodivo
