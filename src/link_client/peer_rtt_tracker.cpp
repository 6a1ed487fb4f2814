/*
 * Keeps one smoothed round-trip time and jitter figure per endpoint key. A sample first passes a
 * range check; it then seeds a new peer, is dropped as an outlier, or is blended in by take().
 * Reads return copies made under the same lock, and a read of an unknown key gives an empty value
 * or 0 without creating a peer.
 */
#include "link_client/peer_rtt_tracker.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace rudodivo::link {
namespace {

bool isWeight(double value) noexcept
{
    // NaN fails both comparisons, so the constructor refuses it too.
    return value > 0 && value <= 1;
}

}  // namespace

PeerRTTTracker::PeerRTTTracker(double alpha, double beta) : alpha_(alpha), beta_(beta)
{
    if (!isWeight(alpha) || !isWeight(beta))
        throw std::invalid_argument("round-trip weights must lie in (0, 1]");
}

bool PeerRTTTracker::isOutlier(const Peer& peer, double sample) const noexcept
{
    // A smoothed time of 5 ms gives a limit of max(20, 40) = 40 ms; one of 20 ms gives 80 ms.
    return sample > std::max(outlierRTTMultiple * peer.rtt, outlierRTTFloorSeconds);
}

void PeerRTTTracker::take(Peer& peer, double sample) const noexcept
{
    // The jitter uses the smoothed time from before this sample.
    const double deviation = std::abs(peer.rtt - sample);
    // With the default weights, a smoothed time of 20 ms, a jitter of 10 ms and a sample of 28 ms,
    // the jitter becomes 8 × 0.25 + 10 × 0.75 = 9.5 ms and the time 28 × 0.125 + 20 × 0.875 = 21
    // ms.
    peer.jitter = deviation * beta_ + peer.jitter * (1 - beta_);
    peer.rtt = sample * alpha_ + peer.rtt * (1 - alpha_);
    // Any blended sample ends a run of outliers, so only an unbroken run can reach the limit.
    peer.consecutiveOutliers = 0;
}

void PeerRTTTracker::record(const std::string& endpointKey, double rttSeconds)
{
    if (!std::isfinite(rttSeconds) || rttSeconds < 0 || rttSeconds > maxAcceptableRTT)
        return;
    std::lock_guard guard(lock_);
    const auto [found, first] = peers_.try_emplace(endpointKey);
    Peer& peer = found->second;
    if (first) {
        // There is nothing to compare a first sample with, so it is taken whole, however large
        // within the accepted range.
        peer.rtt = rttSeconds;
        peer.jitter = rttSeconds / 2;
    } else if (isOutlier(peer, rttSeconds) && ++peer.consecutiveOutliers < maxConsecutiveOutliers) {
        // The first and second outlier in a row leave here with only the run counted. The third
        // raises the count to 3, fails the test above and is blended in like a normal sample.
        return;  // an isolated outlier: dropped
    } else {
        take(peer, rttSeconds);
    }
    ++peer.sampleCount;
}

std::optional<double> PeerRTTTracker::currentRTT(const std::string& endpointKey) const
{
    return currentMetrics(endpointKey).rtt;
}

std::optional<double> PeerRTTTracker::currentJitter(const std::string& endpointKey) const
{
    return currentMetrics(endpointKey).jitter;
}

PeerRTTTracker::Metrics PeerRTTTracker::currentMetrics(const std::string& endpointKey) const
{
    std::lock_guard guard(lock_);
    const auto found = peers_.find(endpointKey);
    if (found == peers_.end())
        return {};
    return {found->second.rtt, found->second.jitter};
}

int64_t PeerRTTTracker::sampleCount(const std::string& endpointKey) const
{
    std::lock_guard guard(lock_);
    const auto found = peers_.find(endpointKey);
    return found == peers_.end() ? 0 : found->second.sampleCount;
}

void PeerRTTTracker::reset(const std::string& endpointKey)
{
    std::lock_guard guard(lock_);
    peers_.erase(endpointKey);
}

void PeerRTTTracker::removeAll()
{
    std::lock_guard guard(lock_);
    peers_.clear();
}

std::map<std::string, double> PeerRTTTracker::snapshot() const
{
    std::lock_guard guard(lock_);
    std::map<std::string, double> rtts;
    for (const auto& [key, peer] : peers_)
        rtts.emplace(key, peer.rtt);
    return rtts;
}

}  // namespace rudodivo::link
