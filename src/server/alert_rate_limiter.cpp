#include "server/alert_rate_limiter.h"

namespace rudodivo {

bool AlertRateLimiter::allow(const std::string& caller, const std::string& target, double now)
{
    // With a single entry there is nothing worth pruning: that entry is the
    // one being asked about, or is replaced at the next prune.
    if (lastAllowed_.size() >= 2)
        prune(now);
    const auto key = std::make_pair(caller, target);
    const auto found = lastAllowed_.find(key);
    if (found != lastAllowed_.end() && now - found->second < interval)
        return false;
    lastAllowed_[key] = now;
    return true;
}

void AlertRateLimiter::prune(double now)
{
    std::erase_if(lastAllowed_, [now](const auto& entry) { return now - entry.second >= interval; });
}

}  // namespace rudodivo
