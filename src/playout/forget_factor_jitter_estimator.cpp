/*
 * Keeps a fading histogram of jitter. observe ages every bucket by the time since the previous
 * sample before adding the new one, and estimate walks the buckets upward until the quantile's
 * share of the total weight is reached.
 */
#include "playout/forget_factor_jitter_estimator.h"

#include <algorithm>
#include <cmath>

namespace rudodivo {

namespace {
constexpr double minJitterBucketSeconds = 0.0005;
constexpr double minQuantile = 0.5;
constexpr double maxQuantile = 0.999;
constexpr double minForgetTimeConstant = 0.1;
}  // namespace

// bucketCount divides by the already limited bucketSeconds, so that field must stay declared
// first. A range of 0.1 s in buckets of 0.03 s rounds up to 4.
ForgetFactorJitterEstimator::ForgetFactorJitterEstimator(double maxJitterSeconds, double bucketSeconds_,
                                                         double quantile_, double forgetTimeConstant_)
    : bucketSeconds(std::max(bucketSeconds_, minJitterBucketSeconds)),
      bucketCount(std::max(1, static_cast<int>(std::ceil(std::max(maxJitterSeconds, bucketSeconds) / bucketSeconds)))),
      quantile(std::clamp(quantile_, minQuantile, maxQuantile)),
      forgetTimeConstant(std::max(forgetTimeConstant_, minForgetTimeConstant)),
      weights(static_cast<size_t>(bucketCount), 0.0)
{
}

void ForgetFactorJitterEstimator::observe(double jitterSeconds, double nowSeconds)
{
    const double jitter = std::max(jitterSeconds, 0.0);
    double weight = 1.0;
    if (lastObservationSeconds) {
        const double decay = std::exp(-std::max(nowSeconds - *lastObservationSeconds, 0.0) / forgetTimeConstant);
        if (decay < 1.0) {
            for (double& w : weights)
                w *= decay;
            totalWeight *= decay;
        }
        // The new sample gets just the weight the old ones lost, so the total stays near 1. After
        // one time constant the old weights keep about 0.37 and the new sample gets 0.63.
        weight = std::max(1.0 - decay, 0.0);
    }
    lastObservationSeconds = nowSeconds;
    const double index = std::floor(jitter / bucketSeconds);
    // The comparison is made in double because converting a huge index to int would be undefined;
    // jitter beyond the range lands in the last bucket.
    const int bucket = index >= static_cast<double>(bucketCount - 1) ? bucketCount - 1 : static_cast<int>(index);
    weights[static_cast<size_t>(bucket)] += weight;
    totalWeight += weight;
}

double ForgetFactorJitterEstimator::estimate() const
{
    if (!(totalWeight > 0))
        return 0;
    const double needed = totalWeight * quantile;
    double sum = 0;
    for (int i = 0; i < bucketCount; ++i) {
        sum += weights[static_cast<size_t>(i)];
        if (sum >= needed)
            return (i + 1) * bucketSeconds;
    }
    // Reached only when rounding leaves the summed buckets just below the needed weight.
    return bucketCount * bucketSeconds;
}

void ForgetFactorJitterEstimator::reset()
{
    std::fill(weights.begin(), weights.end(), 0.0);
    totalWeight = 0;
    lastObservationSeconds.reset();
}

}  // namespace rudodivo
