#pragma once

namespace rudodivo::link::KorvelConnectionMetricPolicy {

// Figures a client shows for one connection, ms and Mbit/s. A negative
// value or NaN counts as 0 wherever a figure is "at least 0". Pure; any
// thread.

double oneWayLinkLatencyMs(double roundTripMs) noexcept;
double linkPingDisplayMs(double roundTripMs) noexcept;
double receiveQueuedLatencyMs(double queuedLatencyMs) noexcept;

// A live transport figure is shown only while the connection and its
// direction are on, traffic is fresh and the status allows live figures.
struct TransportMetricGate {
    bool enabled = false;
    bool directionEnabled = false;
    bool freshActivity = false;
    bool statusAllowsLiveMetrics = false;
};

bool shouldDisplayTransportMetric(const TransportMetricGate& gate) noexcept;
// pcmMbps when shown and at least 0; else 0.
double displayedTransportMbps(double pcmMbps, const TransportMetricGate& gate) noexcept;
// Sum of the parts that are at least 0.
double connectionAudioLatencyMs(double remoteCaptureMs, double remotePacketMs, double oneWayLinkMs) noexcept;

}  // namespace rudodivo::link::KorvelConnectionMetricPolicy
