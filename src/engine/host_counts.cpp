/*
 * Counts per abuseKey() host: add() makes or raises an entry, and remove() lowers it and erases it
 * at zero, so a count never wraps below zero. Two adds and one remove leave 1.
 */
#include "engine/host_counts.h"

#include <string>

#include "engine/abuse_key.h"

namespace rudodivo {

void HostCounts::add(std::string_view address)
{
    const std::string_view host = abuseKey(address);
    if (const auto found = counts_.find(host); found != counts_.end())
        ++found->second;
    else
        counts_.emplace(std::string(host), 1);
}

void HostCounts::remove(std::string_view address)
{
    const auto found = counts_.find(abuseKey(address));
    if (found != counts_.end() && --found->second == 0)
        counts_.erase(found);
}

size_t HostCounts::of(std::string_view address) const
{
    const auto found = counts_.find(abuseKey(address));
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace rudodivo
