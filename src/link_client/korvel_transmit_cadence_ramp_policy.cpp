/*
 * Raises a latency one rung at a time along an ascending ladder, while a falling one jumps
 * straight to the target. The other two functions are derived from that single step, so they
 * cannot disagree with it.
 */
#include "link_client/korvel_transmit_cadence_ramp_policy.h"

namespace rudodivo::link::KorvelTransmitCadenceRampPolicy {
namespace {

// Latencies closer than this are the same rung, ms.
constexpr double epsilonMs = 0.0001;

}  // namespace

double nextLatencyMs(double current, double target) noexcept
{
    // Written as a negated less-than so that a NaN on either side fails the comparison and yields
    // the target.
    if (!(current + epsilonMs < target))
        return target;
    for (double rung : ladderMs) {
        if (rung > current + epsilonMs && rung <= target + epsilonMs)
            return rung;
    }
    return target;
}

std::optional<double> rampFirstStep(double current, double target) noexcept
{
    const double next = nextLatencyMs(current, target);
    if (next < target - epsilonMs)
        return next;
    return std::nullopt;
}

bool requiresRamp(double current, double target) noexcept
{
    return rampFirstStep(current, target).has_value();
}

}  // namespace rudodivo::link::KorvelTransmitCadenceRampPolicy
