/*
 * Turns raw latency and throughput measurements into figures fit to show. Every number passes
 * through one floor at zero, and the throughput figure also has to pass a gate of four switches.
 */
#include "link_client/korvel_connection_metric_policy.h"

namespace rudodivo::link::KorvelConnectionMetricPolicy {
namespace {

// NaN fails the comparison and so becomes 0 too.
double atLeastZero(double value) noexcept
{
    return value >= 0 ? value : 0;
}

}  // namespace

double oneWayLinkLatencyMs(double roundTripMs) noexcept
{
    return atLeastZero(roundTripMs / 2);
}

double linkPingDisplayMs(double roundTripMs) noexcept
{
    return atLeastZero(roundTripMs);
}

double receiveQueuedLatencyMs(double queuedLatencyMs) noexcept
{
    return atLeastZero(queuedLatencyMs);
}

bool shouldDisplayTransportMetric(const TransportMetricGate& gate) noexcept
{
    return gate.enabled && gate.directionEnabled && gate.freshActivity && gate.statusAllowsLiveMetrics;
}

double displayedTransportMbps(double pcmMbps, const TransportMetricGate& gate) noexcept
{
    return shouldDisplayTransportMetric(gate) ? atLeastZero(pcmMbps) : 0;
}

double connectionAudioLatencyMs(double remoteCaptureMs, double remotePacketMs, double oneWayLinkMs) noexcept
{
    // The floor applies to each part before the sum, so one bad part cannot cut the others: 10, -3
    // and 5 give 15, not 12.
    return atLeastZero(remoteCaptureMs) + atLeastZero(remotePacketMs) + atLeastZero(oneWayLinkMs);
}

}  // namespace rudodivo::link::KorvelConnectionMetricPolicy
