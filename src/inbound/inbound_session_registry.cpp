#include "inbound/inbound_session_registry.h"

#include <algorithm>
#include <utility>

namespace rudodivo {

InboundSessionRegistry::Sessions::const_iterator InboundSessionRegistry::slot(std::uint64_t sessionID) const
{
    return std::lower_bound(sessions_.begin(), sessions_.end(), sessionID,
                            [](const std::shared_ptr<InboundMediaSession>& session, std::uint64_t id) {
                                return session->sessionID() < id;
                            });
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::insert(std::shared_ptr<InboundMediaSession> session)
{
    const std::uint64_t id = session->sessionID();
    std::lock_guard guard(lock_);
    const auto at = slot(id);
    if (at != sessions_.end() && (*at)->sessionID() == id) {
        std::shared_ptr<InboundMediaSession>& existing = sessions_[static_cast<std::size_t>(at - sessions_.begin())];
        std::swap(existing, session);
        return session;
    }
    sessions_.insert(at, std::move(session));
    return nullptr;
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::remove(std::uint64_t sessionID)
{
    std::lock_guard guard(lock_);
    const auto at = slot(sessionID);
    if (at == sessions_.end() || (*at)->sessionID() != sessionID) {
        return nullptr;
    }
    std::shared_ptr<InboundMediaSession> removed = *at;
    sessions_.erase(at);
    return removed;
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::find(std::uint64_t sessionID, std::string_view user) const
{
    std::lock_guard guard(lock_);
    const auto at = slot(sessionID);
    if (at == sessions_.end() || (*at)->sessionID() != sessionID || (*at)->user() != user) {
        return nullptr;
    }
    return *at;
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
    for (const auto& session : sessions_) {
        if (session->awaitsFlush()) {
            jobs.push_back(
                {session->sessionID(), 0, InboundMediaWork(InboundMediaWork::Flush{session, arrivalSeconds})});
        }
    }
    return jobs;
}

void flushExpiredUplinks(const InboundSessionRegistry& registry, InboundLaneExecutor& lanes, double nowSeconds)
{
    lanes.submitMaintenance(registry.flushJobs(nowSeconds));
}

}  // namespace rudodivo
