#pragma once

#include <optional>
#include <vector>

namespace rudodivo {

// Peak of relative delay that decays with a half-life; it is reported only
// while delay spikes come in bursts (enough spikes within a time window).
struct RelativeDelayPeakTracker {
    RelativeDelayPeakTracker(double decayHalfLifeSeconds, double spikeFactor, double spikeFloorSeconds,
                             int peakModeSpikeCount, double spikeWindowSeconds);

    // The result is left in contributionSeconds.
    void observe(double delaySeconds, double p95Seconds, double now);
    void reset();

    bool operator==(const RelativeDelayPeakTracker&) const = default;

    double decayHalfLifeSeconds;
    double spikeFactor;
    double spikeFloorSeconds;
    int peakModeSpikeCount;
    double spikeWindowSeconds;
    double peakSeconds = 0;
    std::optional<double> lastUpdate;
    std::vector<double> spikeTimes;
    int spikeWriteIndex = 0;
    bool spikeRingFilled = false;
    double contributionSeconds = 0;
};

}  // namespace rudodivo
