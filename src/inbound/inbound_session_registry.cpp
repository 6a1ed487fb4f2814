/*
 * Keeps three vectors sorted by session identifier, where one index names the same session in
 * each, so every insert and removal must change all three under the lock. Look-ups go through
 * slot() and then holds(), since a slot alone may only be an insertion point. The work builders
 * copy a session's shared_ptr into the job, which keeps the session alive on its lane even if it
 * is removed meanwhile.
 */
#include "inbound/inbound_session_registry.h"

#include <algorithm>
#include <utility>

namespace rudodivo {

std::size_t InboundSessionRegistry::slot(std::uint64_t sessionID) const
{
    // The first index whose identifier is not below the one sought: with ids 3, 7, 9, asking for 7
    // gives 1, 8 gives 2 and 10 gives 3, the size. The caller must hold lock_.
    return static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), sessionID) - ids_.begin());
}

bool InboundSessionRegistry::holds(std::size_t at, std::uint64_t sessionID) const
{
    // The bound is tested first because slot() returns the size when every identifier is smaller.
    return at < ids_.size() && ids_[at] == sessionID;
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::insert(std::shared_ptr<InboundMediaSession> session)
{
    const std::uint64_t id = session->sessionID();
    std::lock_guard guard(lock_);
    const std::size_t at = slot(id);
    const std::atomic<std::uint8_t>* cell = session->awaitsFlushCell();
    if (holds(at, id)) {
        // The swap leaves the old session in the parameter, to be returned. ids_ already has this
        // identifier, but the cell must change, as the old one lives only as long as the old
        // session.
        std::swap(sessions_[at], session);
        waitCells_[at] = cell;
        return session;
    }
    const auto offset = static_cast<std::ptrdiff_t>(at);
    sessions_.insert(sessions_.begin() + offset, std::move(session));
    ids_.insert(ids_.begin() + offset, id);
    waitCells_.insert(waitCells_.begin() + offset, cell);
    return nullptr;
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::remove(std::uint64_t sessionID)
{
    std::lock_guard guard(lock_);
    const std::size_t at = slot(sessionID);
    if (!holds(at, sessionID)) {
        return nullptr;
    }
    const auto offset = static_cast<std::ptrdiff_t>(at);
    // Moved out before the erase, so a last reference is dropped by the caller and not under the
    // lock.
    std::shared_ptr<InboundMediaSession> removed = std::move(sessions_[at]);
    sessions_.erase(sessions_.begin() + offset);
    ids_.erase(ids_.begin() + offset);
    waitCells_.erase(waitCells_.begin() + offset);
    return removed;
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::find(std::uint64_t sessionID, std::string_view user) const
{
    std::lock_guard guard(lock_);
    const std::size_t at = slot(sessionID);
    if (!holds(at, sessionID) || sessions_[at]->user() != user) {
        return nullptr;
    }
    return sessions_[at];
}

std::vector<std::shared_ptr<InboundMediaSession>> InboundSessionRegistry::sessions() const
{
    std::lock_guard guard(lock_);
    return sessions_;
}

std::size_t InboundSessionRegistry::size() const
{
    std::lock_guard guard(lock_);
    return sessions_.size();
}

std::map<std::string, InboundMediaSession::Snapshot> InboundSessionRegistry::snapshotsByUser() const
{
    std::map<std::string, InboundMediaSession::Snapshot> byUser;
    // Walks a copy, so the counters are read without the lock. The copy ascends by identifier, so
    // a later session of the same user overwrites the earlier one.
    for (const auto& session : sessions()) {
        byUser[session->user()] = session->snapshot();
    }
    return byUser;
}

std::optional<InboundMediaWork> InboundSessionRegistry::audioWork(std::uint64_t sessionID, std::string_view user,
                                                                  std::vector<std::uint8_t> opus, std::int64_t position,
                                                                  double arrivalSeconds, bool keyed) const
{
    auto session = find(sessionID, user);
    if (!session) {
        return std::nullopt;
    }
    return InboundMediaWork(
        InboundMediaWork::Audio{std::move(session), std::move(opus), position, arrivalSeconds, keyed});
}

std::optional<InboundMediaWork> InboundSessionRegistry::parityWork(std::uint64_t sessionID, std::string_view user,
                                                                   std::vector<std::uint8_t> payload,
                                                                   double arrivalSeconds) const
{
    auto session = find(sessionID, user);
    if (!session) {
        return std::nullopt;
    }
    return InboundMediaWork(InboundMediaWork::Parity{std::move(session), std::move(payload), arrivalSeconds});
}

std::vector<InboundLaneExecutor::Job> InboundSessionRegistry::flushJobs(double arrivalSeconds) const
{
    std::vector<InboundLaneExecutor::Job> jobs;
    std::lock_guard guard(lock_);
    for (std::size_t at = 0; at < waitCells_.size(); ++at) {
        // The lock keeps the session at this index registered, and with it the byte the pointer
        // reads.
        if (waitCells_[at]->load(std::memory_order_relaxed) != 0) {
            jobs.push_back({ids_[at], 0, InboundMediaWork(InboundMediaWork::Flush{sessions_[at], arrivalSeconds})});
        }
    }
    return jobs;
}

void flushExpiredUplinks(const InboundSessionRegistry& registry, InboundLaneExecutor& lanes, double nowSeconds)
{
    // flushJobs has returned, and released the registry's lock, before the executor is called.
    lanes.submitMaintenance(registry.flushJobs(nowSeconds));
}

}  // namespace rudodivo
