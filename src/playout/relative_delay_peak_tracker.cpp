/*
 * Keeps a decaying maximum of delay and reports it only during bursts. observe first decays the
 * old peak, then raises it to the new delay, records a spike if the threshold is exceeded, and
 * finally sets the contribution.
 */
#include "playout/relative_delay_peak_tracker.h"

#include <algorithm>
#include <cmath>

namespace rudodivo {

RelativeDelayPeakTracker::RelativeDelayPeakTracker(double decayHalfLifeSeconds_, double spikeFactor_,
                                                   double spikeFloorSeconds_, int peakModeSpikeCount_,
                                                   double spikeWindowSeconds_)
    : decayHalfLifeSeconds(std::max(decayHalfLifeSeconds_, 0.5)),
      spikeFactor(std::max(spikeFactor_, 1.0)),
      spikeFloorSeconds(std::max(spikeFloorSeconds_, 0.0)),
      peakModeSpikeCount(std::max(peakModeSpikeCount_, 2)),
      spikeWindowSeconds(std::max(spikeWindowSeconds_, 1.0)),
      spikeTimes(static_cast<size_t>(peakModeSpikeCount), 0.0)
{
}

void RelativeDelayPeakTracker::observe(double delaySeconds, double p95Seconds, double now)
{
    // A clock that stands still or steps back must not decay the peak; a negative interval would
    // make it grow. With a 10 s half-life, 0.4 becomes 0.1 after 20 s.
    if (lastUpdate && *lastUpdate < now) {
        peakSeconds *= std::exp2(-(now - *lastUpdate) / decayHalfLifeSeconds);
    }
    lastUpdate = now;
    const double delay = std::max(delaySeconds, 0.0);
    peakSeconds = std::max(peakSeconds, delay);
    const double threshold = std::max(spikeFloorSeconds, p95Seconds * spikeFactor);
    if (delay > threshold) {
        spikeTimes[static_cast<size_t>(spikeWriteIndex)] = now;
        spikeWriteIndex = (spikeWriteIndex + 1) % peakModeSpikeCount;
        if (spikeWriteIndex == 0)
            spikeRingFilled = true;
    }
    // In a full ring the write index points at the oldest spike kept. For three spikes at 1, 4 and
    // 9 s and a 10 s window, the burst lasts until 11 s.
    const bool burst = spikeRingFilled && now - spikeTimes[static_cast<size_t>(spikeWriteIndex)] <= spikeWindowSeconds;
    contributionSeconds = burst ? peakSeconds : 0;
}

void RelativeDelayPeakTracker::reset()
{
    peakSeconds = 0;
    lastUpdate.reset();
    std::fill(spikeTimes.begin(), spikeTimes.end(), 0.0);
    spikeWriteIndex = 0;
    spikeRingFilled = false;
    contributionSeconds = 0;
}

}  // namespace rudodivo
