/*
 * Stamps each sign-in and each question with the wall clock in seconds and passes it to one host
 * memory under the lock.
 */
#include "control/known_control_hosts.h"

#include <chrono>

namespace rudodivo {

void KnownControlHosts::note(std::string_view host)
{
    // Read before the lock is taken, so the injected clock never runs under it.
    const double now = nowSeconds();
    lock_.withLock([&] { hosts_.note(host, now); });
}

bool KnownControlHosts::contains(std::string_view host) const
{
    const double now = nowSeconds();
    return lock_.withLock([&] { return hosts_.contains(host, now); });
}

double KnownControlHosts::nowSeconds() const
{
    return std::chrono::duration<double>(clock_().time_since_epoch()).count();
}

}  // namespace rudodivo
