#include "link_client/korvel_keepalive_stage_policy.h"

namespace rudodivo::link::KorvelKeepaliveStagePolicy {

Stage stage(double elapsedSeconds) noexcept
{
    // Written as "below" tests so that NaN, which compares false, falls
    // through to dead.
    if (elapsedSeconds < unstableSeconds)
        return Stage::healthy;
    if (elapsedSeconds < degradedSeconds)
        return Stage::unstable;
    if (elapsedSeconds < warningSeconds)
        return Stage::degraded;
    if (elapsedSeconds < criticalSeconds)
        return Stage::warning;
    if (elapsedSeconds < hardDisconnectSeconds)
        return Stage::critical;
    return Stage::dead;
}

}  // namespace rudodivo::link::KorvelKeepaliveStagePolicy
