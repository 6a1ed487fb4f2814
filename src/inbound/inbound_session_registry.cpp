#include "inbound/inbound_session_registry.h"

#include <utility>

namespace rudodivo {

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::insert(std::shared_ptr<InboundMediaSession> session)
{
    const std::uint64_t id = session->sessionID();
    std::lock_guard guard(lock_);
    std::shared_ptr<InboundMediaSession>& slot = sessions_[id];
    std::swap(slot, session);
    return session;
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::remove(std::uint64_t sessionID)
{
    std::lock_guard guard(lock_);
    const auto it = sessions_.find(sessionID);
    if (it == sessions_.end()) {
        return nullptr;
    }
    std::shared_ptr<InboundMediaSession> removed = std::move(it->second);
    sessions_.erase(it);
    return removed;
}

std::shared_ptr<InboundMediaSession> InboundSessionRegistry::find(std::uint64_t sessionID, std::string_view user) const
{
    std::lock_guard guard(lock_);
    const auto it = sessions_.find(sessionID);
    if (it == sessions_.end() || it->second->user() != user) {
        return nullptr;
    }
    return it->second;
}

std::vector<std::shared_ptr<InboundMediaSession>> InboundSessionRegistry::sessions() const
{
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<InboundMediaSession>> all;
    all.reserve(sessions_.size());
    for (const auto& [id, session] : sessions_) {
        all.push_back(session);
    }
    return all;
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
    for (const auto& [id, session] : sessions_) {
        if (session->awaitsFlush()) {
            jobs.push_back({id, 0, InboundMediaWork(InboundMediaWork::Flush{session, arrivalSeconds})});
        }
    }
    return jobs;
}

void flushExpiredUplinks(const InboundSessionRegistry& registry, InboundLaneExecutor& lanes, double nowSeconds)
{
    lanes.submitMaintenance(registry.flushJobs(nowSeconds));
}

}  // namespace rudodivo
