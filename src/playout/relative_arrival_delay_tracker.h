#pragma once

#include <limits>
#include <optional>
#include <vector>

namespace rudodivo {

// Delay of each packet above the smallest transit time seen over a sliding
// window of time buckets; a constant offset between the sender's and the
// receiver's clocks cancels out.
struct RelativeArrivalDelayTracker {
    RelativeArrivalDelayTracker(double bucketSeconds, int bucketCount);

    // Returns the packet's delay in seconds above the window's minimum transit.
    double observe(double arrivalSeconds, double senderSeconds);
    void reset();

    bool operator==(const RelativeArrivalDelayTracker&) const = default;

    double bucketSeconds;
    int bucketCount;
    std::vector<double> bucketMinima;
    int bucketWriteIndex = 0;
    double closedBucketsMin = std::numeric_limits<double>::infinity();
    std::optional<double> currentBucketStart;
    double currentBucketMin = std::numeric_limits<double>::infinity();

    void pushClosedBucket(double value);
};

}  // namespace rudodivo
