/*
 * Keeps one time per host, renewed in place; expiry is judged on reading, and expired notes are
 * erased only when a new host finds the table full.
 */
#include "engine/signed_in_hosts.h"

#include <string>

#include "engine/forget_oldest_quarter.h"

namespace rudodivo {

void SignedInHosts::note(std::string_view host, double now)
{
    const auto found = notedAt_.find(host);
    if (found != notedAt_.end()) {
        // A renewal adds no entry, so it never pushes another host out, even from a full table.
        found->second = now;
        return;
    }
    if (notedAt_.size() >= capacity)
        makeRoom(now);
    notedAt_.emplace(std::string(host), now);
}

bool SignedInHosts::contains(std::string_view host, double now) const
{
    const auto found = notedAt_.find(host);
    return found != notedAt_.end() && now - found->second < memorySeconds;
}

std::optional<double> SignedInHosts::notedAt(std::string_view host) const
{
    const auto found = notedAt_.find(host);
    if (found == notedAt_.end())
        return std::nullopt;
    return found->second;
}

void SignedInHosts::makeRoom(double now)
{
    std::erase_if(notedAt_, [now](const auto& entry) { return now - entry.second >= memorySeconds; });
    if (notedAt_.size() < capacity)
        return;
    // All notes left are unexpired, so hosts that contains() still accepts are lost here.
    forgetOldestQuarter(notedAt_, [](double at) { return at; });
}

}  // namespace rudodivo
