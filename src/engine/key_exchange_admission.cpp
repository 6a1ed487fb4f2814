#include "engine/key_exchange_admission.h"

#include <algorithm>

#include "net/host_key.h"

namespace rudodivo {

double KeyExchangeAdmission::networkShare(double now)
{
    const auto networks = static_cast<double>(std::max<size_t>(1, networks_.activeCount(now)));
    return std::min(networkMostPerSecond, strangerBudgetPerSecond / (shareHeadroom * networks));
}

KeyExchangeAdmission::Verdict KeyExchangeAdmission::admit(std::string_view host, bool signedIn, double now)
{
    TokenBucket& own = hosts_.touch(host, now).bucket;
    if (signedIn)
        return own.tryTake(now, signedInHostPerSecond, signedInHostDepth) ? Verdict::answer : Verdict::hostRate;
    if (!own.hasToken(now, strangerHostPerSecond, strangerHostDepth))
        return Verdict::hostRate;
    TokenBucket& network = networks_.touch(networkKeyText(host), now).bucket;
    if (!network.hasToken(now, networkShare(now), networkDepth))
        return Verdict::networkShare;
    if (!budget_.hasToken(now, strangerBudgetPerSecond, strangerBudgetDepth))
        return Verdict::budget;
    own.take();
    network.take();
    budget_.take();
    return Verdict::answer;
}

}  // namespace rudodivo
