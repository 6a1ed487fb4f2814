#pragma once

#include <optional>
#include <vector>

namespace rudodivo {

// Histogram of jitter samples whose weights fade exponentially with time;
// answers a quantile as the upper edge of the bucket where it falls.
struct ForgetFactorJitterEstimator {
    ForgetFactorJitterEstimator(double maxJitterSeconds, double bucketSeconds, double quantile,
                                double forgetTimeConstant);

    void observe(double jitterSeconds, double nowSeconds);
    double estimate() const;
    void reset();

    bool operator==(const ForgetFactorJitterEstimator&) const = default;

    double bucketSeconds;
    int bucketCount;
    double quantile;
    double forgetTimeConstant;
    std::vector<double> weights;
    double totalWeight = 0;
    std::optional<double> lastObservationSeconds;
};

}  // namespace rudodivo
