#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/lock.h"

namespace rudodivo::link {

// Smooths round-trip samples per peer endpoint (keyed by endpoint key,
// host:port) into a round-trip time and a jitter figure, in the manner of
// TCP's retransmission-timer estimator (RFC 6298), and rejects isolated
// outliers: a sample far above the smoothed time is dropped unless it is
// the third such in a row, which is taken as a real change of path.
//
// Times in seconds. Threads: any; every operation holds the tracker's one
// lock for its whole duration and calls nothing outside.
class PeerRTTTracker final {
public:
    // RFC 6298's weights of a new sample and a new deviation.
    static constexpr double defaultAlpha = 0.125;
    static constexpr double defaultBeta = 0.25;
    // A sample above max(4 × smoothed, 40 ms) is an outlier: four times is
    // far beyond queueing noise, and 40 ms keeps tiny LAN times from making
    // every scheduler hiccup one.
    static constexpr double outlierRTTMultiple = 4.0;
    static constexpr double outlierRTTFloorSeconds = 0.04;
    static constexpr int maxConsecutiveOutliers = 3;
    // Longer round trips are measurement faults (a stale probe), not paths.
    static constexpr double maxAcceptableRTT = 10.0;

    struct Metrics {
        std::optional<double> rtt;
        std::optional<double> jitter;
    };

    // Both weights must lie in (0, 1]; std::invalid_argument otherwise.
    explicit PeerRTTTracker(double alpha = defaultAlpha, double beta = defaultBeta);
    PeerRTTTracker(const PeerRTTTracker&) = delete;
    PeerRTTTracker& operator=(const PeerRTTTracker&) = delete;

    // Ignores samples that are negative, not finite or above 10 s.
    void record(const std::string& endpointKey, double rttSeconds);

    std::optional<double> currentRTT(const std::string& endpointKey) const;
    std::optional<double> currentJitter(const std::string& endpointKey) const;
    Metrics currentMetrics(const std::string& endpointKey) const;  // one lock hold
    int64_t sampleCount(const std::string& endpointKey) const;     // 0 for an unknown key
    void reset(const std::string& endpointKey);
    void removeAll();
    // The smoothed round-trip times of every key.
    std::map<std::string, double> snapshot() const;

    double alpha() const { return alpha_; }
    double beta() const { return beta_; }

private:
    struct Peer {
        double rtt = 0;
        double jitter = 0;
        int64_t sampleCount = 0;
        int consecutiveOutliers = 0;
    };

    bool isOutlier(const Peer& peer, double sample) const noexcept;
    void take(Peer& peer, double sample) const noexcept;

    const double alpha_;
    const double beta_;
    mutable Lock lock_;
    std::map<std::string, Peer> peers_;
};

}  // namespace rudodivo::link
