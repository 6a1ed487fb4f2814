#pragma once

namespace rudodivo::link::KorvelRXBudgetPolicy {

// Receive-side budgets from what a connection observes. Times in ms unless
// named seconds; loss as a fraction 0 … 1. Pure; any thread.

// Buffer before anything is observed, and its floor, ms.
inline constexpr double initialTargetMs = 40;
// Buffer = 1.5 × the 95th-percentile jitter: room for the tail past p95.
inline constexpr double safetyFactor = 1.5;
// Constants for a client's adaptive buffer: peaks decay with this half-life;
// a sample this many times the peak (and at least the floor) is a spike;
// this many spikes within the window switch to peak mode.
inline constexpr double peakDecayHalfLifeSeconds = 12;
inline constexpr double peakSpikeFactor = 1.6;
inline constexpr double peakSpikeFloorSeconds = 0.05;
inline constexpr int peakModeSpikeCount = 2;
inline constexpr double peakSpikeWindowSeconds = 20;
// Loss above this stresses the buffer; above the retransmission gate
// retransmission is worth a window at all.
inline constexpr double lossDrivenStressGate = 0.02;
inline constexpr double retransmissionLossGate = 0.001;
// No adaptive buffer grows past this, seconds.
inline constexpr double absoluteBackstopSeconds = 5;
// Multiplier just above the gate and its cap.
inline constexpr double minRetransmissionMultiplier = 4;
inline constexpr double maxRetransmissionMultiplier = 20;
// A buffer's automatic envelope spans this much above its configured size.
inline constexpr double autoEnvelopeSpanMs = 5000;

// Limited to 0 … 1; NaN is 1 (assume the worst).
double clampedLossFraction(double lossFraction) noexcept;
// 0 at or below the gate; then 4 + (f - 0.001) × 160/3, at most 20 (reached
// near 30 % loss).
double retransmissionMultiplier(double lossFraction) noexcept;
// max(rtt, 0) × the multiplier.
double retransmissionWindowMs(double rttMs, double lossFraction) noexcept;
// 1.5 × p95 jitter, at least 40.
double recommendedBufferMs(double observedJitterP95Ms) noexcept;
bool manualBufferAdequate(double configuredMs, double observedJitterP95Ms) noexcept;
// The smallest receive-buffer option holding the recommendation; the
// largest option when none does.
double suggestedManualPresetMs(double observedJitterP95Ms);

struct AutoEnvelope {
    double lowerBoundMs = 0;
    double upperBoundMs = 0;
    friend bool operator==(const AutoEnvelope&, const AutoEnvelope&) = default;
};
// From the configured buffer (at least 0) to 5 s above it. The latency is
// not used.
AutoEnvelope autoEnvelopeMs(double configuredBufferMs, double latencyMs) noexcept;

}  // namespace rudodivo::link::KorvelRXBudgetPolicy
