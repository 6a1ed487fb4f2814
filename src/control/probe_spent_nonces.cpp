/*
 * Holds a map from nonce to expiry time; callers ask canSpend before spend, because spend tests
 * neither room nor reuse and overwrites an existing entry.
 */
#include "control/probe_spent_nonces.h"

namespace rudodivo {

void ProbeSpentNonces::forgetExpired(double nowMillis)
{
    std::erase_if(expiries_, [nowMillis](const auto& entry) { return static_cast<double>(entry.second) <= nowMillis; });
}

bool ProbeSpentNonces::canSpend(std::string_view nonce) const
{
    return expiries_.size() < capacity && !expiries_.contains(nonce);
}

void ProbeSpentNonces::spend(std::string nonce, int64_t expiresAtMillis)
{
    expiries_.insert_or_assign(std::move(nonce), expiresAtMillis);
}

}  // namespace rudodivo
