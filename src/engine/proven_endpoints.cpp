/*
 * Keeps two tables in step: when each endpoint was last noted, and its order among its host's
 * endpoints. Noting a new endpoint makes room first, then enters it in both; what makeRoom()
 * erases leaves both too. contains() and notedAt() read the times alone, so an expired note stays
 * held, though contains() denies it, until it is noted again or room is needed.
 */
#include "engine/proven_endpoints.h"

#include "engine/abuse_key.h"
#include "engine/forget_oldest_quarter.h"

namespace rudodivo {

void ProvenEndpoints::note(std::string_view endpoint, double now)
{
    const auto found = notedAt_.find(endpoint);
    if (found != notedAt_.end()) {
        found->second = now;
    } else {
        makeRoom(endpoint, now);
        notedAt_.emplace(std::string(endpoint), now);
    }
    // Noted again, it becomes its host's newest.
    byHost_.stored(endpoint, ++lastStamp_);
}

bool ProvenEndpoints::contains(std::string_view endpoint, double now) const
{
    const auto found = notedAt_.find(endpoint);
    return found != notedAt_.end() && now - found->second < memorySeconds;
}

std::optional<double> ProvenEndpoints::notedAt(std::string_view endpoint) const
{
    const auto found = notedAt_.find(endpoint);
    if (found == notedAt_.end())
        return std::nullopt;
    return found->second;
}

void ProvenEndpoints::makeRoom(std::string_view endpoint, double now)
{
    // The host's own limit comes first; the one endpoint dropped here frees a place in the whole
    // table too, so the capacity check below can be skipped.
    if (byHost_.of(endpoint) >= hostCapacity) {
        const std::optional<std::string> oldest =
            byHost_.oldestWhere(abuseKey(endpoint), [](const std::string&) { return true; });
        if (oldest) {
            byHost_.removed(*oldest);
            notedAt_.erase(*oldest);
        }
        return;
    }
    if (notedAt_.size() < capacity)
        return;
    std::erase_if(notedAt_, [&](const auto& entry) {
        // Same bound as contains().
        if (now - entry.second < memorySeconds)
            return false;
        byHost_.removed(entry.first);
        return true;
    });
    if (notedAt_.size() < capacity)
        return;
    forgetOldestQuarter(
        notedAt_, [](double at) { return at; },
        [this](const std::string& forgotten, double) { byHost_.removed(forgotten); });
}

}  // namespace rudodivo
