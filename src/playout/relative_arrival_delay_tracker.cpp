/*
 * Measures how much later a packet came than the quickest one in recent buckets of arrival time.
 * observe keeps the open bucket's minimum and, once an arrival passes the bucket's end, hands it
 * to pushClosedBucket, which maintains a ring of closed minima and a cached minimum over them.
 * Infinity marks a bucket without packets, so it cannot lower the base.
 */
#include "playout/relative_arrival_delay_tracker.h"

#include <algorithm>
#include <cmath>

namespace rudodivo {

namespace {
constexpr double infinite = std::numeric_limits<double>::infinity();
constexpr double minDelayBucketSeconds = 0.1;
constexpr int minBucketCount = 2;
}  // namespace

RelativeArrivalDelayTracker::RelativeArrivalDelayTracker(double bucketSeconds_, int bucketCount_)
    : bucketSeconds(std::max(bucketSeconds_, minDelayBucketSeconds)),
      bucketCount(std::max(bucketCount_, minBucketCount)),
      bucketMinima(static_cast<size_t>(bucketCount), infinite)
{
}

double RelativeArrivalDelayTracker::observe(double arrivalSeconds, double senderSeconds)
{
    const double transit = arrivalSeconds - senderSeconds;
    if (!currentBucketStart) {
        currentBucketStart = arrivalSeconds;
        currentBucketMin = transit;
        return 0;
    }
    double base;
    const double elapsed = arrivalSeconds - *currentBucketStart;
    if (elapsed < bucketSeconds) {
        currentBucketMin = std::min(currentBucketMin, transit);
        base = std::min(currentBucketMin, closedBucketsMin);
    } else {
        // With 2 s buckets and 7 s elapsed, three buckets close: the open one's minimum and two
        // empty ones. The start then advances 6 s, leaving this packet 1 s into the new bucket.
        const double closedD = std::max(1.0, std::floor(elapsed / bucketSeconds));
        // More closed buckets than the window holds only clear it once.
        const int closed = closedD > bucketCount ? bucketCount : static_cast<int>(closedD);
        pushClosedBucket(currentBucketMin);
        for (int i = 0; i < closed - 1; ++i)
            pushClosedBucket(infinite);
        *currentBucketStart += closedD * bucketSeconds;
        currentBucketMin = transit;
        base = std::min(transit, closedBucketsMin);
    }
    if (!std::isfinite(base))
        return 0;
    return std::max(transit - base, 0.0);
}

void RelativeArrivalDelayTracker::pushClosedBucket(double value)
{
    const double overwritten = bucketMinima[static_cast<size_t>(bucketWriteIndex)];
    bucketMinima[static_cast<size_t>(bucketWriteIndex)] = value;
    bucketWriteIndex = (bucketWriteIndex + 1) % bucketCount;
    // While the value overwritten was above the cached minimum, that minimum is still in the ring
    // and one comparison is enough. If it may have been the minimum itself, the whole ring is
    // searched again.
    if (overwritten > closedBucketsMin && std::isfinite(closedBucketsMin)) {
        closedBucketsMin = std::min(closedBucketsMin, value);
    } else {
        closedBucketsMin = *std::min_element(bucketMinima.begin(), bucketMinima.end());
    }
}

void RelativeArrivalDelayTracker::reset()
{
    std::fill(bucketMinima.begin(), bucketMinima.end(), infinite);
    bucketWriteIndex = 0;
    closedBucketsMin = infinite;
    currentBucketStart.reset();
    currentBucketMin = infinite;
}

}  // namespace rudodivo
