/*
 * Works out receive buffer sizes and retransmission windows from measured jitter, round trip and
 * loss. The recommended buffer is the base for both the adequacy check and the preset choice, and
 * the loss multiplier scales the round trip into a window.
 */
#include "link_client/korvel_rx_budget_policy.h"

#include <algorithm>
#include <cmath>

#include "link/korvel_codec_policy.h"

namespace rudodivo::link::KorvelRXBudgetPolicy {
namespace {

// The multiplier climbs from 4 to 20 over 0.3 of loss fraction.
constexpr double multiplierSlope = 160.0 / 3.0;

// NaN fails the comparison and so becomes 0 too.
double atLeastZero(double value) noexcept
{
    return value >= 0 ? value : 0;
}

}  // namespace

double clampedLossFraction(double lossFraction) noexcept
{
    if (std::isnan(lossFraction))
        return 1;
    return std::clamp(lossFraction, 0.0, 1.0);
}

double retransmissionMultiplier(double lossFraction) noexcept
{
    // NaN fails this test and is then taken as full loss, which gives the maximum multiplier.
    if (lossFraction <= retransmissionLossGate)
        return 0;
    const double f = clampedLossFraction(lossFraction);
    return std::min(minRetransmissionMultiplier + (f - retransmissionLossGate) * multiplierSlope,
                    maxRetransmissionMultiplier);
}

double retransmissionWindowMs(double rttMs, double lossFraction) noexcept
{
    // Loss of 0.1 gives 4 + 0.099 × 160/3 = 9.28, so a round trip of 50 ms gives about 464 ms.
    return atLeastZero(rttMs) * retransmissionMultiplier(lossFraction);
}

double recommendedBufferMs(double observedJitterP95Ms) noexcept
{
    const double wanted = safetyFactor * observedJitterP95Ms;
    // NaN fails the comparison and gets the floor.
    return wanted > initialTargetMs ? wanted : initialTargetMs;
}

bool manualBufferAdequate(double configuredMs, double observedJitterP95Ms) noexcept
{
    return recommendedBufferMs(observedJitterP95Ms) <= configuredMs;
}

double suggestedManualPresetMs(double observedJitterP95Ms)
{
    const double recommended = recommendedBufferMs(observedJitterP95Ms);
    const auto& options = KorvelCodecPolicy::receiveAudioBufferOptionsMs();
    // The binary search needs the options in ascending order, and the fallback to the last one
    // needs at least one option.
    const auto found = std::lower_bound(options.begin(), options.end(), recommended);
    return found != options.end() ? *found : options.back();
}

AutoEnvelope autoEnvelopeMs(double configuredBufferMs, double /*latencyMs*/) noexcept
{
    const double lower = atLeastZero(configuredBufferMs);
    return {lower, lower + autoEnvelopeSpanMs};
}

}  // namespace rudodivo::link::KorvelRXBudgetPolicy
