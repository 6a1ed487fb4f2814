/*
 * Checks and records a key under one lock, so of two simultaneous claims of the same key one wins;
 * a refused claim leaves the first claim's time unchanged.
 */
#include "control/spent_client_keys.h"

namespace rudodivo {

bool SpentClientKeys::claim(const ClientKey& key, TimePoint now)
{
    std::lock_guard guard(lock_);
    std::erase_if(claimed_, [now](const auto& entry) { return now - entry.second >= claimMemory; });
    if (claimed_.contains(key) || claimed_.size() >= capacity_) {
        return false;
    }
    claimed_.emplace(key, now);
    return true;
}

std::size_t SpentClientKeys::size() const
{
    std::lock_guard guard(lock_);
    return claimed_.size();
}

}  // namespace rudodivo
