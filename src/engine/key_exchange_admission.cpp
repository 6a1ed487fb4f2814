/*
 * Chooses the token bucket that decides a key exchange: a signed-in host spends from its own, and
 * strangers go through shares kept apart by standing.
 */
#include "engine/key_exchange_admission.h"

namespace rudodivo {

KeyExchangeAdmission::Verdict KeyExchangeAdmission::admit(std::string_view host, std::string_view network,
                                                          Standing standing, double now)
{
    switch (standing) {
    case Standing::signedIn:
        // An empty bucket refuses outright; the host is not tried again as a stranger, which would
        // spend the strangers' budget.
        return signedInHosts_.touch(host, now).bucket.tryTake(now, signedInHostPerSecond, signedInHostDepth)
                   ? Verdict::answer
                   : Verdict::hostRate;
    case Standing::knownNetwork:
        return knownNetworkStrangers_.admit(host, network, now);
    case Standing::stranger:
        break;
    }
    return strangers_.admit(host, network, now);
}

bool KeyExchangeAdmission::admitFromEndpointLane(std::string_view endpoint, double now)
{
    return endpointLanes_.touch(endpoint, now).bucket.tryTake(now, endpointLanePerSecond, endpointLaneDepth);
}

}  // namespace rudodivo
